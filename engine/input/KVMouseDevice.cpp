#include "engine/input/KVMouseDevice.h"

#include "engine/input/KVInputSurface.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLineF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The cursor goes back to the centre once it is this far (a share of the widget's smaller side) from it.
constexpr double kRecentreShare = 0.25;
constexpr double kRecentreMin = 8;

} // namespace

bool KVMouseDevice::PlatformCanWarp() {
    const QString platform = QGuiApplication::platformName();
    return !platform.startsWith(QLatin1String("wayland"));
}

KVMouseDevice::KVMouseDevice(QWidget* widget, MouseMoved moved, CursorWarp warp)
    : m_Surface(KVInputSurface::For(widget)), m_Widget(widget), m_Moved(std::move(moved)),
      m_Warp(std::move(warp)) {
    if (!m_Warp && PlatformCanWarp())
        m_Warp = [](QPoint global) { QCursor::setPos(global); };
    if (!m_Surface)
        return;
    m_Token = m_Surface->MouseMovedAdd([this](QPointF global) { OnMouseMoved(global); });
    // Moves reach the widget also while the cursor is outside it.
    if (widget->isVisible()) {
        widget->grabMouse();
        m_Grabbed = true;
    }
}

KVMouseDevice::~KVMouseDevice() {
    if (m_Surface)
        m_Surface->Remove(m_Token);
    if (m_Grabbed && m_Widget && QWidget::mouseGrabber() == m_Widget)
        m_Widget->releaseMouse();
}

void KVMouseDevice::OnMouseMoved(QPointF global) {
    if (!m_Last) {
        m_Last = global;
        return;
    }
    QPointF from = *m_Last;
    if (m_WarpTarget) {
        // Moves queued before the warp still count from the old position; the first one nearer the warp's
        // target than the old position comes after it (the warp's own move may be merged into it).
        if (QLineF(global, *m_WarpTarget).length() < QLineF(global, from).length()) {
            from = *m_WarpTarget;
            m_WarpTarget.reset();
        }
    }
    m_Last = global;
    const double scale = m_Widget ? m_Widget->devicePixelRatioF() : 1.0;
    const double x = (global.x() - from.x()) * scale + m_RestX;
    const double y = (global.y() - from.y()) * scale + m_RestY;
    const double dx = std::trunc(x);
    const double dy = std::trunc(y);
    m_RestX = x - dx;
    m_RestY = y - dy;
    if (dx != 0 || dy != 0)
        m_Moved(static_cast<int32_t>(dx), static_cast<int32_t>(dy));

    if (!m_Warp || !m_Widget || m_WarpTarget)
        return;
    const QPointF centre = m_Widget->mapToGlobal(QRectF(m_Widget->rect()).center());
    const double limit =
        std::max(kRecentreMin, kRecentreShare * std::min(m_Widget->width(), m_Widget->height()));
    if (QLineF(global, centre).length() <= limit)
        return;
    m_WarpTarget = centre.toPoint();
    m_Warp(m_WarpTarget->toPoint());
}
