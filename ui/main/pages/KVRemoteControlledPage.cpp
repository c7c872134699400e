/*
 * Runs the remote-control life cycle for the pages through state checks. Each caller acts only in
 * the state its step needs, then calls the page's operations. The page's own operations change the
 * state, not this code. For example, RemoteControlStartEnable must set the start-enabled state, or
 * no start request is ever accepted.
 */
#include "ui/main/pages/KVRemoteControlledPage.h"

#include "engine/input/KVRemoteControl.h"

#include <QCheckBox>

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
    // Reason 1 is passed to the page, and the page is then offered the start gesture again.
    RemoteControlStop(1);
    RemoteControlStartEnable();
}

void KVRemoteControlledPage::RemoteControlledPageLeft() {
    // Leaving in the idle state does nothing.
    if (m_RemoteControlledState == KV_RC_PAGE_START_ENABLED) {
        RemoteControlStartDisable();
        PageDeactivate();
    } else if (m_RemoteControlledState == KV_RC_PAGE_ACTIVE) {
        RemoteControlStopSilent();
        PageDeactivate();
    }
}

void KVRemoteControlledPage::RemoteControlActivate(KVRemoteControl& remoteControl) {
    // A second Activate with no Deactivate in between does nothing.
    if (remoteControl.ActiveFlag != 0)
        return;
    remoteControl.ActiveFlag = 1;
    remoteControl.Activate();
}

void KVRemoteControlledPage::RemoteControlDeactivate(KVRemoteControl& remoteControl) {
    if (remoteControl.ActiveFlag != 1)
        return;
    remoteControl.ActiveFlag = 0;
    remoteControl.Deactivate();
}

void KVRemoteControlledPage::TipSwitchStore(QCheckBox* toggle, void (*store)(bool)) {
    // The switch is cleared after storing, so the tip opens with it off next time.
    store(toggle->isChecked());
    toggle->setChecked(false);
}
