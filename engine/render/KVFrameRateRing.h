// The frames-per-second measurement of the renderer: a ring of the clock
// stamps of the last 50 presented frames, over an injectable millisecond clock.
#pragma once

#include <cstdint>
#include <functional>

class KVFrameRateRing {
public:
    static constexpr uint32_t kSlots = 50;
    using Clock = std::function<int64_t()>;

    // KVClockMs unless a test gives its own clock.
    explicit KVFrameRateRing(Clock clock = {});

    // One presented frame: stores the clock in the ring and returns the rate over the ring, 1000 / d with
    // d = (newest - oldest) / 49 in whole milliseconds, or 0 when d is 0. Stamps not yet written count as 0.
    uint32_t FrameAdd();

private:
    Clock m_Clock;
    uint32_t m_Times[kSlots] = {};
    uint32_t m_Index = 0;
};
