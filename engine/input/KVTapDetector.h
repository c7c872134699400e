// Recognises a tap made with one or more touch contacts at once: all fingers down and up again within
// 200 ms, none having moved more than 10 units on average per axis.
#pragma once

#include "engine/input/KVPointerEventArgs.h"

#include <cstdint>
#include <functional>

class KVTapDetector {
public:
    using Callback = std::function<void(const KVTappedEventArgs&)>;

    enum : uint32_t {
        KV_TAP_STATE_IDLE = 0,
        KV_TAP_STATE_COLLECTING = 1,
        KV_TAP_STATE_RELEASING = 2,
    };

    void CallbackSet(Callback callback) { m_Callback = std::move(callback); }

    void Down(const KVPointerPoint& point);
    void Up(const KVPointerPoint& point);
    // A touch contact was lifted: the first lift freezes the number of fingers of the tap, then Up.
    void Released(const KVPointerPoint& point);
    void Reset();

    uint32_t StateGet() const { return m_State; }
    uint32_t FingersDownGet() const { return m_FingersDown; }

private:
    void FingerAdd(const KVPointerPoint& point);

    Callback m_Callback;
    uint32_t m_FingersDown = 0;
    uint32_t m_TapFingers = 0;
    float m_SumDownX = 0;
    float m_SumDownY = 0;
    float m_SumUpX = 0;
    float m_SumUpY = 0;
    uint32_t m_State = KV_TAP_STATE_IDLE;
    uint64_t m_StartTime = 0;
};
