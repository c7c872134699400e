#include "engine/render/KVSwapChainPanel.h"

#include "engine/render/JXRendererD3D11.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

// The OpenGL kind's surface: it fills the panel and passes its GL moments on to it.
class KVSwapChainPanel::GlSurface : public QOpenGLWidget {
public:
    explicit GlSurface(KVSwapChainPanel* panel) : QOpenGLWidget(panel), m_Panel(panel) {
        setFormat(SurfaceFormat());
        // The panel's input surface filters the panel's events.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void initializeGL() override { m_Panel->GlInitialized(); }
    void paintGL() override { m_Panel->GlPainted(); }

private:
    KVSwapChainPanel* m_Panel;
};

KVSwapChainPanel::KVSwapChainPanel(QWidget* parent)
    : KVSwapChainPanel(KVPanelChoice::ForNewPanel(), parent) {}

KVSwapChainPanel::KVSwapChainPanel(KVPanelKind kind, QWidget* parent) : QWidget(parent), m_Kind(kind) {
    setMinimumSize(1, 1);
    // Every paint covers its region: black around the picture, or the GL surface over all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (m_Kind == KVPanelKind::Gl)
        m_GlSurface = new GlSurface(this);
}

KVSwapChainPanel::~KVSwapChainPanel() {
    // The context goes with the surface; nothing of ours may run from its signal by then.
    QObject::disconnect(m_ContextDestroyed);
    if (m_Renderer != nullptr) {
        if (m_GlSurface != nullptr)
            m_GlSurface->makeCurrent();
        m_Renderer->PanelDetach(this);
        if (m_GlSurface != nullptr)
            m_GlSurface->doneCurrent();
    }
    delete m_GlSurface;
}

QSurfaceFormat KVSwapChainPanel::SurfaceFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

QOpenGLWidget* KVSwapChainPanel::GlSurfaceGet() const {
    return m_GlSurface;
}

void KVSwapChainPanel::PictureUpdate() {
    if (m_GlSurface != nullptr)
        m_GlSurface->update();
    else
        update();
}

void KVSwapChainPanel::PictureUpdate(const QRegion& region) {
    if (m_GlSurface != nullptr)
        m_GlSurface->update();
    else
        update(region);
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

void KVSwapChainPanel::GlInitialized() {
    QObject::disconnect(m_ContextDestroyed);
    m_ContextDestroyed = connect(
        m_GlSurface->context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { ContextLost(); },
        Qt::DirectConnection);
    if (m_Renderer != nullptr)
        m_Renderer->PanelInitializeGL();
}

void KVSwapChainPanel::ContextLost() {
    if (m_Renderer == nullptr)
        return;
    m_GlSurface->makeCurrent();
    m_Renderer->PanelContextLost();
    m_GlSurface->doneCurrent();
}

void KVSwapChainPanel::GlPainted() {
    if (m_Renderer != nullptr) {
        m_Renderer->PanelPaintGL();
        return;
    }
    QOpenGLFunctions* gl = m_GlSurface->context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

void KVSwapChainPanel::paintEvent(QPaintEvent* event) {
    if (m_GlSurface != nullptr)
        return;
    QPainter painter(this);
    if (m_Renderer != nullptr)
        m_Renderer->PanelPaintRaster(painter, event->region());
    else
        painter.fillRect(event->rect(), Qt::black);
}

bool KVSwapChainPanel::ExposedGet() const {
    const QWindow* handle = window()->windowHandle();
    return handle != nullptr && handle->isExposed();
}

void KVSwapChainPanel::WindowFollow() {
    QWindow* handle = window()->windowHandle();
    if (handle == m_Window)
        return;
    if (m_Window != nullptr)
        m_Window->removeEventFilter(this);
    QObject::disconnect(m_ScreenChanged);
    m_Window = handle;
    if (handle == nullptr)
        return;
    // Qt 6.4 raises no event when only the scale changes: follow the window's screen.
    m_ScreenChanged = connect(handle, &QWindow::screenChanged, this, [this] { ScaleCheck(); });
    // A window unmapped by the window system (another workspace, minimised on some desktops) gets no hide
    // event, only an expose event that leaves it unexposed.
    handle->installEventFilter(this);
}

bool KVSwapChainPanel::eventFilter(QObject* watched, QEvent* event) {
    // isExposed has its new value by the time the event is delivered.
    if (watched == m_Window && event->type() == QEvent::Expose && m_Renderer != nullptr)
        m_Renderer->PanelExposedSet(m_Window->isExposed());
    return QWidget::eventFilter(watched, event);
}

void KVSwapChainPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    WindowFollow();
    ScaleCheck();
    if (m_Renderer != nullptr) {
        m_Renderer->PanelExposedSet(ExposedGet());
        m_Renderer->PanelShownSet(true);
    }
}

void KVSwapChainPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_GlSurface != nullptr)
        m_GlSurface->setGeometry(rect());
    if (m_Renderer != nullptr)
        m_Renderer->PanelResized();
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
    QWidget::hideEvent(event);
}
