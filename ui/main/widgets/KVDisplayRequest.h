// Keeps the screen on while requested: the desktop's screen saver is inhibited over the session bus
// (org.freedesktop.ScreenSaver) from the first RequestActive to the matching RequestRelease. Requests
// are counted; a release with none active is ignored. Without a session bus or a screen-saver service
// nothing happens (noted in the log once). Never blocks the UI thread on the bus. UI thread only.
#pragma once

#include <cstdint>
#include <memory>

class QString;

class KVDisplayRequest {
public:
    virtual ~KVDisplayRequest() = default;

    virtual void RequestActive() = 0;
    virtual void RequestRelease() = 0;

    // The desktop's display request.
    static std::unique_ptr<KVDisplayRequest> Create();
    // The same on the bus at the given address (tests run their own bus).
    static std::unique_ptr<KVDisplayRequest> CreateOnBus(const QString& address);
};
