/*
 * Turns the last 50 frame stamps into a frame rate.
 */
#include "engine/render/KVFrameRateRing.h"

#include "platform/KVClock.h"

#include <utility>

KVFrameRateRing::KVFrameRateRing(Clock clock) : m_Clock(clock ? std::move(clock) : Clock(&KVClockMs)) {}

uint32_t KVFrameRateRing::FrameAdd() {
    const uint32_t newest = static_cast<uint32_t>(m_Clock());
    m_Times[m_Index] = newest;
    m_Index = (m_Index + 1) % kSlots;
    // m_Index now names the oldest stamp: 980 ms over 49 gaps gives d 20, so 50 fps.
    const uint32_t d = (newest - m_Times[m_Index]) / (kSlots - 1);
    return d != 0 ? 1000 / d : 0;
}
