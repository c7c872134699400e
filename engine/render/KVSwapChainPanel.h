// KVSwapChainPanel: the panel the renderer draws in, a QOpenGLWidget with an
// OpenGL 3.3 core context. It hands the renderer its GL moments (initialise, paint, loss of the context),
// its size and scale, and whether it is shown.
#pragma once

#include <QMetaObject>
#include <QOpenGLWidget>
#include <QSizeF>
#include <QSurfaceFormat>

class JXRendererD3D11;

class KVSwapChainPanel : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit KVSwapChainPanel(QWidget* parent = nullptr);
    ~KVSwapChainPanel() override;

    // OpenGL 3.3 core. The program makes it the default format before the QApplication
    // exists, so the window that composes the panel uses a matching context.
    static QSurfaceFormat SurfaceFormat();

    // The display's values as a display-information query and the panel give them: the logical DPI
    // (device pixels per logical inch: 96 times the device pixel ratio) and the composition scale (the
    // device pixel ratio).
    float LogicalDpiGet() const;
    float CompositionScaleGet() const;

    // UI thread: the renderer that draws here (Initialize), or none.
    void RendererSet(JXRendererD3D11* renderer);
    JXRendererD3D11* RendererGet() const { return m_Renderer; }

signals:
    // The panel's new logical size.
    void SizeChanged(QSizeF size);
    // The device pixel ratio changed (another screen, another scale).
    void CompositionScaleChanged();

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ContextLost();

    void ScaleCheck();

    JXRendererD3D11* m_Renderer = nullptr;
    qreal m_Scale = 0;
    QMetaObject::Connection m_ScreenChanged;
    QMetaObject::Connection m_ContextDestroyed;
};
