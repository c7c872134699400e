#include "ui/main/widgets/KVApplicationView.h"

#include <QPointer>
#include <QWidget>

namespace {

class KVApplicationViewWindow : public KVApplicationView {
public:
    explicit KVApplicationViewWindow(QWidget* widget) : m_Widget(widget) {}

    bool TryEnterFullScreenMode() override {
        QWidget* window = Window();
        if (window == nullptr)
            return false;
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
        return window->windowState().testFlag(Qt::WindowFullScreen);
    }

    void ExitFullScreenMode() override {
        QWidget* window = Window();
        if (window == nullptr || !window->windowState().testFlag(Qt::WindowFullScreen))
            return;
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
    }

    bool IsFullScreenMode() const override {
        QWidget* window = Window();
        return window != nullptr && window->windowState().testFlag(Qt::WindowFullScreen);
    }

    void FullScreenSystemOverlayModeSet(uint32_t) override {}

private:
    // The page may be moved to another window between calls.
    QWidget* Window() const { return m_Widget ? m_Widget->window() : nullptr; }

    QPointer<QWidget> m_Widget;
};

} // namespace

std::unique_ptr<KVApplicationView> KVApplicationView::ForWidget(QWidget* widget) {
    return std::make_unique<KVApplicationViewWindow>(widget);
}
