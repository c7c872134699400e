// Remote-control mode of a page: while active, the page's pointer input and the keyboard go to the
// server. This is the page-facing surface only; the forwarding outputs plug in behind it.
#pragma once

#include "core/uibridge/KVObservableValue.h"

#include <cstdint>
#include <memory>

class QWidget;
class JXRendererD3DBase;

class KVRemoteControl {
public:
    KVRemoteControl() = default;
    KVRemoteControl(const KVRemoteControl&) = delete;
    KVRemoteControl& operator=(const KVRemoteControl&) = delete;

    // Once, by the page's constructor: the element whose input is forwarded, and the renderer that maps
    // its positions (empty where the page shows no picture).
    void Initialize(QWidget* inputSurface, std::shared_ptr<JXRendererD3DBase> renderer);

    // Once per start and once per stop; the pages guard both with ActiveFlag.
    void Activate();
    void Deactivate();

    // Notified, on the UI thread, when the user ends remote control; the page subscribes.
    KVObservableSignal EndCallback;

    // 0 inactive, 1 active; read and written only by the page around Activate and Deactivate.
    uint32_t ActiveFlag = 0;

    QWidget* InputSurfaceGet() const { return m_InputSurface; }
    bool IsActive() const { return m_Active; }

private:
    QWidget* m_InputSurface = nullptr;
    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    bool m_Active = false;
};
