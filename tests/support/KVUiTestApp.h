// A QApplication for the whole test program, and a way to run what has been posted to the UI thread.
#pragma once

#include "support/KVTestThreads.h"
#include "support/KVTestTime.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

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
        KVTestSettleThreadsAndCheckLeaks();
    }

    // Runs every queued call and deferred delete, including work queued by that work.
    static void Flush() {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    // Runs the UI thread's queue, deferred deletes included, until done() holds; false after the (scaled)
    // time-out.
    template <typename F>
    static bool WaitUntil(F done, int timeoutMs = 15000) {
        const auto deadline = KVTestDeadline(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::unique_ptr<QApplication> m_App;
};

inline ::testing::Environment* const kKVUiTestApp = ::testing::AddGlobalTestEnvironment(new KVUiTestApp);
