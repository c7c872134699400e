// Remote-control mode of a page: while active, the page's pointer input and the keyboard go to the server
// instead of the local user interface. Activation reads the settings, builds the outputs for each kind of
// device, routes the input surface's pointer events to them, intercepts the keyboard when keyboard
// forwarding is on, and arms the two ways to end: the configured key combination and a three-finger tap.
// Either notifies EndCallback. Deactivation undoes what activation set up. UI thread only.
#pragma once

#include "core/protocol/KVNetInput.h"
#include "core/uibridge/KVObservableValue.h"
#include "engine/input/KVKeyComboDetector.h"
#include "engine/input/KVKeyboardInterceptor.h"
#include "engine/input/KVMouseDevice.h"
#include "engine/input/KVPointerEntryPoint.h"

#include <cstdint>
#include <memory>
#include <set>
#include <tuple>

class QWidget;
class JXRendererD3DBase;

class KVRemoteControl {
public:
    KVRemoteControl() = default;
    ~KVRemoteControl();
    KVRemoteControl(const KVRemoteControl&) = delete;
    KVRemoteControl& operator=(const KVRemoteControl&) = delete;

    // Once, by the page's constructor: the element whose input is forwarded, and the renderer that maps
    // its positions (empty where the page shows no picture: then only the mouse as a mouse and the
    // keyboard are forwarded).
    void Initialize(QWidget* inputSurface, std::shared_ptr<JXRendererD3DBase> renderer);

    // Once per start and once per stop; the pages guard both with ActiveFlag.
    void Activate();
    void Deactivate();

    // Notified, on the UI thread, when the user ends remote control; the page subscribes.
    KVObservableSignal EndCallback;

    // 0 inactive, 1 active; read and written only by the page around Activate and Deactivate.
    uint32_t ActiveFlag = 0;

    QWidget* InputSurfaceGet() const { return m_EntryPoint.ElementGet(); }
    // The end combination while active, else null. A caller that feeds it keys keeps its own reference for
    // the call: the combination completing may deactivate this object.
    std::shared_ptr<KVKeyComboDetector> EndKeyComboGet() const { return m_EndKeyCombo; }
    KVPointerEntryPoint& EntryPointGet() { return m_EntryPoint; }
    KVKeyboardInterceptor* KeyboardInterceptorGet() const { return m_KeyboardInterceptor.get(); }

    // Tests only: how the mouse output moves the cursor.
    void CursorWarpSet(KVMouseDevice::CursorWarp warp) { m_CursorWarp = std::move(warp); }

private:
    void ActivateEndKeyCombo();
    void OnKeyDown(KVKeyEventArgs& args);
    void OnKeyUp(KVKeyEventArgs& args);
    void OnKey(KVKeyEventArgs& args, bool up);
    void PrivateEndNotify();
    void KeyboardForwardingEnd();

    std::shared_ptr<KVKeyComboDetector> m_EndKeyCombo;
    std::unique_ptr<KVKeyboardInterceptor> m_KeyboardInterceptor;
    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    KVPointerEntryPoint m_EntryPoint;
    std::shared_ptr<KVPointerOutput> m_MouseSlotOutput;
    std::shared_ptr<KVPointerOutput> m_TouchSlotOutput;
    std::shared_ptr<KVPointerOutput> m_PenOutput;
    // Set only while activation set up keyboard forwarding.
    uint64_t m_KeyDownToken = 0;
    uint64_t m_KeyUpToken = 0;
    KVKeyboardInput m_KeyboardRecord;
    // Keys forwarded down and not yet up: virtual key, scan code, extended flag.
    std::set<std::tuple<uint16_t, uint16_t, bool>> m_KeysDown;
    KVMouseDevice::CursorWarp m_CursorWarp;
};
