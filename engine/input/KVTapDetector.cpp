/*
 * A small state machine goes from idle, to collecting while fingers go down, to releasing once the
 * first one lifts. It sums the fingers' down and up positions, and when the last finger lifts it
 * compares the two sums and the time since the first touch. A recognised tap reports the mean down
 * position and the finger count.
 */
#include "engine/input/KVTapDetector.h"

#include <cmath>

namespace {
constexpr uint64_t kTapTimeUs = 200000;
constexpr float kTapSlopPerFinger = 10.0f;
} // namespace

void KVTapDetector::Down(const KVPointerPoint& point) {
    switch (m_State) {
    case KV_TAP_STATE_IDLE:
        m_State = KV_TAP_STATE_COLLECTING;
        m_StartTime = point.Timestamp;
        FingerAdd(point);
        break;
    case KV_TAP_STATE_COLLECTING:
        FingerAdd(point);
        break;
    default:
        // A finger put down while the others are being lifted is no tap.
        Reset();
        break;
    }
}

void KVTapDetector::FingerAdd(const KVPointerPoint& point) {
    ++m_FingersDown;
    m_SumDownX += point.Position.X;
    m_SumDownY += point.Position.Y;
}

void KVTapDetector::Released(const KVPointerPoint& point) {
    if (m_State == KV_TAP_STATE_COLLECTING) {
        m_State = KV_TAP_STATE_RELEASING;
        m_TapFingers = m_FingersDown;
    }
    if (m_State == KV_TAP_STATE_COLLECTING || m_State == KV_TAP_STATE_RELEASING)
        Up(point);
}

void KVTapDetector::Up(const KVPointerPoint& point) {
    --m_FingersDown;
    m_SumUpX += point.Position.X;
    m_SumUpY += point.Position.Y;
    if (m_FingersDown > 0)
        return;
    const uint32_t n = m_TapFingers;
    // Example with two fingers: the slop is 20; a down x sum of 300 and an up x sum of 313 differ
    // by 13, which passes.
    const float slop = kTapSlopPerFinger * static_cast<float>(n);
    const bool recognised = n > 0 && point.Timestamp - m_StartTime < kTapTimeUs &&
                            std::fabs(m_SumDownX - m_SumUpX) < slop &&
                            std::fabs(m_SumDownY - m_SumUpY) < slop;
    KVTappedEventArgs args;
    if (recognised)
        args = {m_SumDownX / static_cast<float>(n), m_SumDownY / static_cast<float>(n), n};
    // Reset before the callback: it may end remote control, and nothing here runs after it.
    Reset();
    if (!recognised || !m_Callback)
        return;
    // Called through a copy, so the callback may replace itself through CallbackSet while it runs.
    const Callback callback = m_Callback;
    callback(args);
}

void KVTapDetector::Reset() {
    m_State = KV_TAP_STATE_IDLE;
    m_SumDownX = m_SumDownY = m_SumUpX = m_SumUpY = 0;
    m_FingersDown = 0;
}
