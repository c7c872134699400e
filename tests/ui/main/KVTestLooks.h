// How the screenshot tests dress the application: the icon theme as the program sets it, and with
// KV_SCREENSHOT_DARK set a dark palette (Fusion), as a dark desktop gives.
#pragma once

#include "ui/main/app/App.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QStyleFactory>

#include <cstdlib>

// True when the dark palette was applied.
inline bool KVTestLooksSetUp() {
    const bool dark = std::getenv("KV_SCREENSHOT_DARK") != nullptr;
    if (dark) {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QPalette p;
        p.setColor(QPalette::Window, QColor(0x2b, 0x2d, 0x30));
        p.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
        p.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x22));
        p.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2d, 0x30));
        p.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
        p.setColor(QPalette::Button, QColor(0x35, 0x37, 0x3a));
        p.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
        p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xc7));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9d, 0xa3));
        p.setColor(QPalette::ToolTipBase, QColor(0x35, 0x37, 0x3a));
        p.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe6));
        QApplication::setPalette(p);
    }
    QIcon::setThemeName(QString());
    KVAppIconThemeSetUp();
    return dark;
}
