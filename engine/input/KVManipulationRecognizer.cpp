/*
 * Follows each contact's position by pointer id and turns every batch of moves into a translation,
 * scale and rotation delta. Down events add contacts, up events remove them, and CompleteGesture
 * forgets them all. ProcessMoveEvents compares the contacts before and after the batch:
 * translation is the shift of the centroid, scale is the ratio of the summed distances from the
 * centroid, and rotation is the angle from the summed cross and dot products, in degrees. Moves of
 * pointers that are not down are ignored.
 */
#include "engine/input/KVManipulationRecognizer.h"

#include <cmath>
#include <numbers>

namespace {

// A spread below this (units) is too small to measure a pinch or a turn by.
constexpr double kSpreadMin = 1.0;

struct Shape {
    double X = 0, Y = 0;
};

// Never gets an empty map here: ProcessMoveEvents calls it only after some point matched a known
// contact.
Shape Centroid(const std::map<uint32_t, JXPoint>& contacts) {
    Shape c;
    for (const auto& [id, p] : contacts) {
        c.X += p.X;
        c.Y += p.Y;
    }
    const double n = static_cast<double>(contacts.size());
    return {c.X / n, c.Y / n};
}

} // namespace

void KVManipulationRecognizer::ProcessDownEvent(const KVPointerPoint& point) {
    m_Contacts[point.PointerId] = point.Position;
}

void KVManipulationRecognizer::ProcessUpEvent(const KVPointerPoint& point) {
    m_Contacts.erase(point.PointerId);
}

void KVManipulationRecognizer::CompleteGesture() {
    m_Contacts.clear();
}

void KVManipulationRecognizer::ProcessMoveEvents(const std::vector<KVPointerPoint>& points) {
    std::map<uint32_t, JXPoint> moved = m_Contacts;
    bool changed = false;
    for (const KVPointerPoint& point : points) {
        const auto it = moved.find(point.PointerId);
        if (it == moved.end())
            continue;
        // Only a known contact whose position really differs makes the batch count.
        changed = changed || it->second.X != point.Position.X || it->second.Y != point.Position.Y;
        it->second = point.Position;
    }
    if (!changed)
        return;

    const Shape c0 = Centroid(m_Contacts);
    const Shape c1 = Centroid(moved);
    KVManipulationDelta delta;
    delta.TranslationX = static_cast<float>(c1.X - c0.X);
    delta.TranslationY = static_cast<float>(c1.Y - c0.Y);
    // With one contact only the translation is set; scale and rotation keep what
    // KVManipulationDelta starts with.
    if (m_Contacts.size() >= 2) {
        double spread0 = 0, spread1 = 0, cross = 0, dot = 0;
        for (const auto& [id, p0] : m_Contacts) {
            const JXPoint& p1 = moved[id];
            const double x0 = p0.X - c0.X, y0 = p0.Y - c0.Y;
            const double x1 = p1.X - c1.X, y1 = p1.Y - c1.Y;
            spread0 += std::hypot(x0, y0);
            spread1 += std::hypot(x1, y1);
            cross += x0 * y1 - y0 * x1;
            dot += x0 * x1 + y0 * y1;
        }
        const double n = static_cast<double>(m_Contacts.size());
        // Example: contacts at (0,0) and (10,0) move to (0,0) and (20,0); centroids (5,0) to
        // (10,0) give translation 5, spreads 10 to 20 give scale 2, and cross 0 with dot 100 gives
        // rotation 0.
        if (spread0 / n >= kSpreadMin && spread1 / n >= kSpreadMin) {
            delta.Scale = static_cast<float>(spread1 / spread0);
            delta.Rotation = static_cast<float>(std::atan2(cross, dot) * 180.0 / std::numbers::pi);
        }
    }
    // The new positions become the baseline that the next batch is measured from.
    m_Contacts = std::move(moved);
    if (ManipulationUpdated)
        ManipulationUpdated(delta);
}
