// A QApplication for the whole test program, and a way to run what has been posted to the UI thread.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class KVUiTestApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "korvantis-test";
        static char* argv[] = {name, nullptr};
        m_App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        KVUiTestApp::Flush();
        m_App.reset();
    }

    // Runs every queued call and deferred delete, including work queued by that work.
    static void Flush() {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    // Runs the UI thread's events until done() holds; false when it still does not after the time-out.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }

private:
    std::unique_ptr<QApplication> m_App;
};

inline ::testing::Environment* const kKVUiTestApp = ::testing::AddGlobalTestEnvironment(new KVUiTestApp);
