// Routes the pointer events of the remote control's input surface to the output for their device (mouse,
// touch or pen), which it holds weakly, marks every event handled, and feeds touch contacts to a tap
// detector. UI thread only.
#pragma once

#include "engine/input/KVInputSurface.h"
#include "engine/input/KVPointerOutput.h"
#include "engine/input/KVTapDetector.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

class KVPointerEntryPoint {
public:
    KVPointerEntryPoint() = default;
    ~KVPointerEntryPoint();
    KVPointerEntryPoint(const KVPointerEntryPoint&) = delete;
    KVPointerEntryPoint& operator=(const KVPointerEntryPoint&) = delete;

    void ElementSet(QWidget* element);
    QWidget* ElementGet() const;
    // An empty pointer clears the slot.
    void OutputSet(KV_POINTER_OUTPUT_SLOT slot, const std::shared_ptr<KVPointerOutput>& output);
    std::shared_ptr<KVPointerOutput> OutputGet(KV_POINTER_OUTPUT_SLOT slot) const;
    void TapCallbackSet(KVTapDetector::Callback callback) { m_TapDetector.CallbackSet(std::move(callback)); }
    void OnTappedSet(std::function<void(const KVTappedEventArgs&)> onTapped) {
        m_OnTapped = std::move(onTapped);
    }

    // Adds or removes the five handlers on the element's surface; nothing without an element, nothing
    // twice. Register also starts the tap detector afresh.
    void Register();
    void Unregister();
    bool IsRegistered() const { return m_Registered; }

    void OnTapped(const KVTappedEventArgs& args);

    KVTapDetector& TapDetectorGet() { return m_TapDetector; }

private:
    void Route(KVPointerEvent event, KVPointerEventArgs& args);

    KVTapDetector m_TapDetector;
    std::function<void(const KVTappedEventArgs&)> m_OnTapped;
    // Moved, pressed, released, canceled, wheel changed.
    std::array<uint64_t, 5> m_Tokens{};
    bool m_Registered = false;
    QPointer<KVInputSurface> m_Surface;
    std::array<std::weak_ptr<KVPointerOutput>, KV_POINTER_OUTPUT_SLOT_COUNT> m_Outputs;
};
