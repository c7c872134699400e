// Recognises a key combination that is held down together and then released again (keys may go up in
// any order; a key pressed again while releasing has to be released again). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class KVKeyComboDetector {
public:
    enum : uint32_t {
        KV_KEY_COMBO_STATE_COLLECTING = 0,
        KV_KEY_COMBO_STATE_ALL_DOWN = 1,
        KV_KEY_COMBO_STATE_RELEASING = 2,
        KV_KEY_COMBO_STATE_RELEASED = 3,
    };

    explicit KVKeyComboDetector(uint8_t keyCount);

    // Adds the key (a virtual-key code) with the next index, unless it is already there.
    void AddKey(int virtualKey);
    // The key's index, or -1 when the key is not part of the combination.
    int IndexOf(int virtualKey) const;
    // One step; isUp 0 for a key down, 1 for a key up. Nothing of the detector is touched after a callback
    // returns, so the callback may end the detector's owner's use of it.
    void OnKey(uint8_t index, uint32_t isUp);
    void Reset();

    std::function<void()> ReleasedCallback;
    // Called when all keys are down at once.
    std::function<void()> AllDownCallback;

    uint32_t StateGet() const { return m_State; }

private:
    bool Bit(uint8_t index) const { return index < m_Keys.size() && m_Keys[index]; }
    void BitSet(uint8_t index, bool value);
    // Marks the key as counting towards the current step or not, keeping the number still missing.
    void Count(uint8_t index, bool counts);
    // With nothing missing: moves on to the state and calls the callback. Nothing is touched after it.
    bool StepComplete(uint32_t nextState, const std::function<void()>& callback);

    std::vector<bool> m_Keys;
    std::map<int, uint8_t> m_Indices;
    uint8_t m_KeyCount;
    uint8_t m_Pending = 0;
    uint32_t m_State = KV_KEY_COMBO_STATE_COLLECTING;
};
