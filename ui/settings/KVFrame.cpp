#include "ui/settings/KVFrame.h"

#include "core/log/KVLog.h"
#include "ui/main/app/KVActivation.h"

#include <memory>

KVFrame::KVFrame(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // No Tab stop of its own between the list and the sub-page's controls; it still scrolls to the control
    // that Tab reaches.
    setFocusPolicy(Qt::NoFocus);
    // The page's own background shows through, in light and dark palettes alike.
    viewport()->setAutoFillBackground(false);
}

bool KVFrame::Navigate(std::string_view typeName) {
    m_SourcePageType = std::string(typeName);
    if (QWidget* old = takeWidget()) {
        if (auto* page = dynamic_cast<KVFramePage*>(old))
            page->OnNavigatedFrom();
        old->hide();
        old->deleteLater();
    }
    m_Content = nullptr;

    std::unique_ptr<KVActivationFactory> factory;
    QObject* object =
        DllGetActivationFactory(typeName, factory) == 0 ? factory->ActivateInstance(nullptr) : nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        delete object;
        KVLog(KV_LOG_ERROR, "KVFrame::Navigate failed! %.*s\n", static_cast<int>(typeName.size()),
              typeName.data());
        return false;
    }
    widget->setAutoFillBackground(false);
    setWidget(widget);
    m_Content = widget;
    if (auto* page = dynamic_cast<KVFramePage*>(widget))
        page->OnNavigatedTo();
    return true;
}
