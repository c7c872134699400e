// The mouse as relative motion, by pointer-lock emulation: while someone listens, the surface's widget
// grabs the mouse, each real mouse move reports how far the cursor went, and before the cursor gets far
// from the widget's centre it is warped back there; the move that the warp itself causes is not motion.
// Where the platform cannot warp the cursor (Wayland) the motion is the plain difference of positions,
// which stops at the edges of the screen. UI thread only.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class KVInputSurface;
class QWidget;

class KVMouseDevice {
public:
    // Moves the cursor to a global position (logical units).
    using CursorWarp = std::function<void(QPoint globalPosition)>;
    // Device pixels moved since the last report; never both 0.
    using MouseMoved = std::function<void(int32_t dx, int32_t dy)>;

    // warp: the platform's cursor warp when empty and the platform can warp, else none.
    KVMouseDevice(QWidget* widget, MouseMoved moved, CursorWarp warp = {});
    ~KVMouseDevice();
    KVMouseDevice(const KVMouseDevice&) = delete;
    KVMouseDevice& operator=(const KVMouseDevice&) = delete;

    // False where the cursor cannot be moved by the program.
    static bool PlatformCanWarp();

private:
    void OnMouseMoved(QPointF global);

    QPointer<KVInputSurface> m_Surface;
    QPointer<QWidget> m_Widget;
    MouseMoved m_Moved;
    CursorWarp m_Warp;
    uint64_t m_Token = 0;
    bool m_Grabbed = false;
    std::optional<QPointF> m_Last;
    std::optional<QPointF> m_WarpTarget;
    // Fractions of a device pixel carried to the next report.
    double m_RestX = 0;
    double m_RestY = 0;
};
