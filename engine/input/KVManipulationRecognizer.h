// Turns the movement of touch contacts into manipulation steps: how far their centroid moved, how much
// their spread grew (a ratio) and how far they turned (degrees, clockwise on screen) since the last step.
// The reference follows every step and every contact that comes or goes, so a finger added or lifted in
// the middle of a gesture causes no jump. UI thread only.
#pragma once

#include "engine/input/KVPointerEventArgs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

struct KVManipulationDelta {
    float TranslationX = 0;
    float TranslationY = 0;
    float Scale = 1;
    float Rotation = 0;
};

class KVManipulationRecognizer {
public:
    // Called for every step that changed something.
    std::function<void(const KVManipulationDelta&)> ManipulationUpdated;

    void ProcessDownEvent(const KVPointerPoint& point);
    // Points of contacts that are not down are ignored.
    void ProcessMoveEvents(const std::vector<KVPointerPoint>& points);
    void ProcessUpEvent(const KVPointerPoint& point);
    // Forgets every contact.
    void CompleteGesture();

    size_t ContactCountGet() const { return m_Contacts.size(); }

private:
    std::map<uint32_t, JXPoint> m_Contacts;
};
