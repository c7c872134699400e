#include "engine/render/KVSwapChainPanel.h"

#include "engine/render/JXRendererD3D11.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

KVSwapChainPanel::KVSwapChainPanel(QWidget* parent) : QOpenGLWidget(parent) {
    setFormat(SurfaceFormat());
    setMinimumSize(1, 1);
}

KVSwapChainPanel::~KVSwapChainPanel() {
    // The context goes with the base class; nothing of ours may run from its signal by then.
    QObject::disconnect(m_ContextDestroyed);
    if (m_Renderer != nullptr) {
        makeCurrent();
        m_Renderer->PanelDetach(this);
        doneCurrent();
    }
}

QSurfaceFormat KVSwapChainPanel::SurfaceFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

float KVSwapChainPanel::LogicalDpiGet() const {
    // DisplayInformation.LogicalDpi counts device pixels per logical inch (96 at a scale of 1). Qt keeps
    // the screen's logical DPI in device-independent units (96 with its own scaling), and the device pixel
    // ratio carries the scale.
    const QScreen* display = screen();
    const qreal logical = display != nullptr ? display->logicalDotsPerInch() : 96.0;
    return static_cast<float>(logical * devicePixelRatioF());
}

float KVSwapChainPanel::CompositionScaleGet() const {
    return static_cast<float>(devicePixelRatioF());
}

void KVSwapChainPanel::RendererSet(JXRendererD3D11* renderer) {
    m_Renderer = renderer;
}

void KVSwapChainPanel::initializeGL() {
    QObject::disconnect(m_ContextDestroyed);
    m_ContextDestroyed = connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { ContextLost(); },
        Qt::DirectConnection);
    if (m_Renderer != nullptr)
        m_Renderer->PanelInitializeGL();
}

void KVSwapChainPanel::ContextLost() {
    if (m_Renderer == nullptr)
        return;
    makeCurrent();
    m_Renderer->PanelContextLost();
    doneCurrent();
}

void KVSwapChainPanel::paintGL() {
    if (m_Renderer != nullptr) {
        m_Renderer->PanelPaintGL();
        return;
    }
    QOpenGLFunctions* gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

void KVSwapChainPanel::resizeGL(int width, int height) {
    (void)width;
    (void)height;
    if (m_Renderer != nullptr)
        m_Renderer->PanelResized();
}

void KVSwapChainPanel::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    // Qt 6.4 raises no event when only the scale changes: follow the window's screen.
    if (!m_ScreenChanged) {
        if (QWindow* handle = window()->windowHandle())
            m_ScreenChanged = connect(handle, &QWindow::screenChanged, this, [this] { ScaleCheck(); });
    }
    ScaleCheck();
    if (m_Renderer != nullptr)
        m_Renderer->PanelShownSet(true);
}

void KVSwapChainPanel::resizeEvent(QResizeEvent* event) {
    QOpenGLWidget::resizeEvent(event);
    emit SizeChanged(QSizeF(event->size()));
    ScaleCheck();
}

void KVSwapChainPanel::ScaleCheck() {
    const qreal scale = devicePixelRatioF();
    if (scale == m_Scale)
        return;
    const bool first = m_Scale == 0;
    m_Scale = scale;
    if (!first)
        emit CompositionScaleChanged();
}

void KVSwapChainPanel::hideEvent(QHideEvent* event) {
    if (m_Renderer != nullptr)
        m_Renderer->PanelShownSet(false);
    QOpenGLWidget::hideEvent(event);
}
