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
