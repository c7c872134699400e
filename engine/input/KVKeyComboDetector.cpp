#include "engine/input/KVKeyComboDetector.h"

KVKeyComboDetector::KVKeyComboDetector(uint8_t keyCount) : m_Keys(keyCount, false), m_KeyCount(keyCount) {
    Reset();
}

void KVKeyComboDetector::AddKey(int virtualKey) {
    if (m_Indices.count(virtualKey) == 0)
        m_Indices.emplace(virtualKey, static_cast<uint8_t>(m_Indices.size()));
}

int KVKeyComboDetector::IndexOf(int virtualKey) const {
    const auto it = m_Indices.find(virtualKey);
    return it == m_Indices.end() ? -1 : it->second;
}

void KVKeyComboDetector::Reset() {
    m_State = KV_KEY_COMBO_STATE_COLLECTING;
    m_Pending = m_KeyCount;
    m_Keys.assign(m_KeyCount, false);
}

void KVKeyComboDetector::BitSet(uint8_t index, bool value) {
    if (index < m_Keys.size())
        m_Keys[index] = value;
}

void KVKeyComboDetector::Count(uint8_t index, bool counts) {
    if (counts == Bit(index))
        return;
    BitSet(index, counts);
    if (counts)
        --m_Pending;
    else
        ++m_Pending;
}

bool KVKeyComboDetector::StepComplete(uint32_t nextState, const std::function<void()>& callback) {
    if (m_Pending != 0)
        return false;
    m_State = nextState;
    if (callback) {
        // A copy: the callback may replace or end this detector's callbacks.
        const auto call = callback;
        call();
    }
    return true;
}

void KVKeyComboDetector::OnKey(uint8_t index, uint32_t isUp) {
    if (index >= m_KeyCount)
        return;
    const bool up = isUp != 0;
    switch (m_State) {
    case KV_KEY_COMBO_STATE_RELEASED:
        if (up)
            return;
        Reset();
        [[fallthrough]];
    case KV_KEY_COMBO_STATE_COLLECTING:
        // A key counts while it is down.
        Count(index, !up);
        StepComplete(KV_KEY_COMBO_STATE_ALL_DOWN, AllDownCallback);
        return;
    case KV_KEY_COMBO_STATE_ALL_DOWN:
        if (!up)
            return;
        // The key that went up counts as released; whether that completes the release is only looked at
        // with the next key event (so a one-key combination needs a second press and release).
        m_Pending = m_KeyCount;
        m_State = KV_KEY_COMBO_STATE_RELEASING;
        m_Keys.assign(m_KeyCount, false);
        Count(index, true);
        return;
    case KV_KEY_COMBO_STATE_RELEASING:
        // A key counts once it is up again.
        Count(index, up);
        StepComplete(KV_KEY_COMBO_STATE_RELEASED, ReleasedCallback);
        return;
    default:
        return;
    }
}
