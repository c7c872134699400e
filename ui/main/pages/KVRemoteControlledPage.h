// The life cycle shared by the pages that can put the client into remote-control mode: activate the
// page's engine when shown, offer a start gesture, start, stop when the user ends it, stop everything
// when the page is left. Each page fills the seven operations with its own elements; the pairs in
// which they are called, and the states between them, live here. UI thread only.
#pragma once

#include <cstdint>

class KVRemoteControl;
class QCheckBox;

enum : uint32_t {
    KV_RC_PAGE_IDLE = 0,
    KV_RC_PAGE_START_ENABLED = 1,
    KV_RC_PAGE_ACTIVE = 2,
};

class KVRemoteControlledPage {
public:
    uint32_t RemoteControlledStateGet() const { return m_RemoteControlledState; }

protected:
    KVRemoteControlledPage() = default;
    ~KVRemoteControlledPage() = default;

    virtual void PageActivate() = 0;
    virtual void PageDeactivate() = 0;
    virtual void RemoteControlStartEnable() = 0;
    virtual void RemoteControlStartDisable() = 0;
    virtual void RemoteControlStart() = 0;
    virtual void RemoteControlStop(uint32_t reason) = 0;
    virtual void RemoteControlStopSilent() = 0;

    // The callers, each checking the state its pair needs and doing nothing otherwise.
    // The page has been shown.
    void RemoteControlledPageShown();
    // The start gesture with the start tip hidden, or the start tip's action button.
    void RemoteControlledStartRequested();
    // The remote control's end callback.
    void RemoteControlledEnded();
    // The page is left.
    void RemoteControlledPageLeft();

    // What the pages' operations share. The remote control's activation flag makes Activate and Deactivate
    // happen once each: Activate only from inactive, Deactivate only from active.
    static void RemoteControlActivate(KVRemoteControl& remoteControl);
    static void RemoteControlDeactivate(KVRemoteControl& remoteControl);
    // A tip closing: its "don't show again" switch is stored, then cleared for the next time.
    static void TipSwitchStore(QCheckBox* toggle, void (*store)(bool));

    uint32_t m_RemoteControlledState = KV_RC_PAGE_IDLE;
};
