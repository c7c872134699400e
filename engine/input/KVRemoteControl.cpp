#include "engine/input/KVRemoteControl.h"

#include <utility>

void KVRemoteControl::Initialize(QWidget* inputSurface, std::shared_ptr<JXRendererD3DBase> renderer) {
    m_InputSurface = inputSurface;
    m_Renderer = std::move(renderer);
}

void KVRemoteControl::Activate() {
    m_Active = true;
}

void KVRemoteControl::Deactivate() {
    m_Active = false;
}

void KVRemoteControl::EndCallbackSet(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(m_EndLock);
    m_EndCallback = std::move(callback);
}

void KVRemoteControl::EndNotify() {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(m_EndLock);
        callback = m_EndCallback;
    }
    if (callback)
        callback();
}
