/*
 * Logs every event an input surface reports, as one text line plus the raw point. The constructor
 * adds one handler per event kind and keeps each returned token. The destructor removes them with
 * those tokens, so no handler runs into a destroyed log. Texts and Points grow together, one entry
 * per event, until Take empties them.
 */
#include "support/KVTestPointerLog.h"

#include <cmath>

namespace {

// The enum value is the array index, so this order must match KVPointerEvent's declaration.
const char* EventName(KVPointerEvent event) {
    static const char* const names[] = {"Pressed",     "Moved",        "Released", "Canceled",
                                        "CaptureLost", "WheelChanged", "Tapped"};
    return names[static_cast<size_t>(event)];
}

// As above, the order must match KVPointerUpdateKind.
const char* KindName(KVPointerUpdateKind kind) {
    static const char* const names[] = {"Other",
                                        "LeftButtonPressed",
                                        "LeftButtonReleased",
                                        "RightButtonPressed",
                                        "RightButtonReleased",
                                        "MiddleButtonPressed",
                                        "MiddleButtonReleased",
                                        "XButton1Pressed",
                                        "XButton1Released",
                                        "XButton2Pressed",
                                        "XButton2Released"};
    return names[static_cast<size_t>(kind)];
}

} // namespace

std::string KVTestPointerText(KVPointerEvent event, const KVPointerPoint& point) {
    // Example: a left press of pointer 1 at (10.4, 19.6) gives "Pressed LeftButtonPressed L.. #1
    // (10,20)"; the three flags are left, middle and right, with '.' for a button that is up, and
    // lround rounds the coordinates.
    std::string text = std::string(EventName(event)) + " " + KindName(point.UpdateKind) + " ";
    text += point.IsLeftButtonPressed ? "L" : ".";
    text += point.IsMiddleButtonPressed ? "M" : ".";
    text += point.IsRightButtonPressed ? "R" : ".";
    text += " #" + std::to_string(point.PointerId) + " (" + std::to_string(std::lround(point.Position.X)) +
            "," + std::to_string(std::lround(point.Position.Y)) + ")";
    return text;
}

// The handlers capture this, which is why copying is deleted.
KVTestPointerLog::KVTestPointerLog(QWidget* widget) : m_Surface(KVInputSurface::For(widget)) {
    for (size_t i = 0; i < KV_POINTER_EVENT_COUNT; ++i) {
        const auto event = static_cast<KVPointerEvent>(i);
        // One handler per event kind, each capturing its own kind, because the arguments carry
        // only the point.
        m_Tokens.push_back(m_Surface->Add(event, [this, event](KVPointerEventArgs& args) {
            Texts.push_back(KVTestPointerText(event, args.Point));
            Points.push_back(args.Point);
        }));
    }
}

KVTestPointerLog::~KVTestPointerLog() {
    for (uint64_t token : m_Tokens)
        m_Surface->Remove(token);
}

std::vector<std::string> KVTestPointerLog::Take() {
    // Points is cleared together with the texts so that the two lists stay index for index.
    Points.clear();
    return std::move(Texts);
}
