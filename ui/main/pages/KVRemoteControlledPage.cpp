#include "ui/main/pages/KVRemoteControlledPage.h"

void KVRemoteControlledPage::RemoteControlledPageShown() {
    if (m_RemoteControlledState != KV_RC_PAGE_IDLE)
        return;
    PageActivate();
    RemoteControlStartEnable();
}

void KVRemoteControlledPage::RemoteControlledStartRequested() {
    if (m_RemoteControlledState != KV_RC_PAGE_START_ENABLED)
        return;
    RemoteControlStartDisable();
    RemoteControlStart();
}

void KVRemoteControlledPage::RemoteControlledEnded() {
    if (m_RemoteControlledState != KV_RC_PAGE_ACTIVE)
        return;
    RemoteControlStop(1);
    RemoteControlStartEnable();
}

void KVRemoteControlledPage::RemoteControlledPageLeft() {
    if (m_RemoteControlledState == KV_RC_PAGE_START_ENABLED) {
        RemoteControlStartDisable();
        PageDeactivate();
    } else if (m_RemoteControlledState == KV_RC_PAGE_ACTIVE) {
        RemoteControlStopSilent();
        PageDeactivate();
    }
}
