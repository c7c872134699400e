/*
 * Gives the raw pixel size of the screen that shows the root frame. It falls back to the primary
 * screen when there is no frame yet.
 */
#include "core/uibridge/KVUiScreen.h"

#include "core/uibridge/KVUiManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QWidget>

#include <cmath>

bool KVUiScreenRawSizeGet(uint32_t& width, uint32_t& height) {
    if (QGuiApplication::instance() == nullptr)
        return false;
    // The screen the window is on; the primary one before there is a window.
    const QScreen* screen = nullptr;
    if (const QStackedWidget* frame = KVUiManager::GetInstance().RootFrameGet())
        screen = frame->window()->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return false;
    // The logical size is scaled and rounded to the nearest pixel. For example, 1920x1080 at a
    // ratio of 1.5 gives 2880x1620.
    const qreal ratio = screen->devicePixelRatio();
    const QSize size = screen->size();
    width = static_cast<uint32_t>(std::lround(size.width() * ratio));
    height = static_cast<uint32_t>(std::lround(size.height() * ratio));
    // A zero dimension gives false, but both outputs have already been written.
    return width != 0 && height != 0;
}
