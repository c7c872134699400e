#include "core/uibridge/KVUiScreen.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

bool KVUiScreenRawSizeGet(uint32_t& width, uint32_t& height) {
    if (QGuiApplication::instance() == nullptr)
        return false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return false;
    const qreal ratio = screen->devicePixelRatio();
    const QSize size = screen->size();
    width = static_cast<uint32_t>(std::lround(size.width() * ratio));
    height = static_cast<uint32_t>(std::lround(size.height() * ratio));
    return width != 0 && height != 0;
}
