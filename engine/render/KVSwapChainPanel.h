// KVSwapChainPanel: the panel the renderer draws in, a plain widget of one of two kinds, fixed when it is
// made. The OpenGL kind holds a QOpenGLWidget (OpenGL 3.3 core) that fills it and hands the renderer its
// GL moments (initialise, paint, loss of the context); the raster kind paints itself with QPainter and holds
// no GL at all, so its window is never composed through OpenGL. Either kind hands the renderer its size and
// scale, whether it is shown and whether its window is exposed, and takes the pointer events itself (the GL
// surface lets them through).
#pragma once

#include "engine/render/KVPanelChoice.h"

#include <QMetaObject>
#include <QPointer>
#include <QRegion>
#include <QSizeF>
#include <QSurfaceFormat>
#include <QWidget>

class JXRendererD3D11;
class QOpenGLWidget;
class QWindow;

class KVSwapChainPanel : public QWidget {
    Q_OBJECT

public:
    // The kind KV_RENDERER and the GL probe choose (KVPanelChoice::ForNewPanel).
    explicit KVSwapChainPanel(QWidget* parent = nullptr);
    KVSwapChainPanel(KVPanelKind kind, QWidget* parent);
    ~KVSwapChainPanel() override;

    // OpenGL 3.3 core. The program makes it the default format before the QApplication
    // exists, so the window that composes the OpenGL panel uses a matching context.
    static QSurfaceFormat SurfaceFormat();

    KVPanelKind KindGet() const { return m_Kind; }
    // The OpenGL kind's drawing surface; null in the raster kind.
    QOpenGLWidget* GlSurfaceGet() const;
    // Draws the picture again: all of it, or the region (logical panel units) where the raster kind
    // can tell.
    void PictureUpdate();
    void PictureUpdate(const QRegion& region);

    // The display's values as a display-information query and the panel give them: the logical DPI
    // (device pixels per logical inch: 96 times the device pixel ratio) and the composition scale (the
    // device pixel ratio).
    float LogicalDpiGet() const;
    float CompositionScaleGet() const;
    // Its window is on the screen: mapped, not minimised (QWindow::isExposed).
    bool ExposedGet() const;

    // UI thread: the renderer that draws here (Initialize), or none.
    void RendererSet(JXRendererD3D11* renderer);
    JXRendererD3D11* RendererGet() const { return m_Renderer; }

signals:
    // The panel's new logical size.
    void SizeChanged(QSizeF size);
    // The device pixel ratio changed (another screen, another scale).
    void CompositionScaleChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class GlSurface;

    void GlInitialized();
    void GlPainted();
    void ContextLost();
    void ScaleCheck();
    // Follows the window the panel is in now: its screen and its exposure.
    void WindowFollow();

    const KVPanelKind m_Kind;
    GlSurface* m_GlSurface = nullptr;
    JXRendererD3D11* m_Renderer = nullptr;
    qreal m_Scale = 0;
    QPointer<QWindow> m_Window;
    QMetaObject::Connection m_ScreenChanged;
    QMetaObject::Connection m_ContextDestroyed;
};
