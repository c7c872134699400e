// Full screen of the window that shows a page. Entering sets only the full-screen state bit and leaving
// clears only that bit, so a maximised window stays maximised across an enter and a leave (and leaving
// when not in full screen changes nothing). Where nothing answers the request (an X session without a window
// manager that does full screen, as in a kiosk), the window covers its screen itself and gets its place
// back on leaving. UI thread only.
#pragma once

#include <cstdint>
#include <memory>

class QWidget;

enum : uint32_t {
    KV_FULL_SCREEN_SYSTEM_OVERLAY_STANDARD = 0,
    KV_FULL_SCREEN_SYSTEM_OVERLAY_MINIMAL = 1,
};

class KVApplicationView {
public:
    virtual ~KVApplicationView() = default;

    // False when the window cannot enter full screen (no window, or the platform refused it).
    virtual bool TryEnterFullScreenMode() = 0;
    virtual void ExitFullScreenMode() = 0;
    virtual bool IsFullScreenMode() const = 0;
    // The desktop has no system overlay to dim: kept for callers, changes nothing.
    virtual void FullScreenSystemOverlayModeSet(uint32_t mode) = 0;

    // The view of the top-level window that holds widget at the time of each call.
    static std::unique_ptr<KVApplicationView> ForWidget(QWidget* widget);
};
