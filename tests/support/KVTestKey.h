// A key pressed as a keyboard user presses it: where the focus is, with what it sets off run before the
// next key.
#pragma once

#include "support/KVUiTestApp.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

inline void KVTestKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    KVUiTestApp::Flush();
}
