// What the display page's screenshots start from: the page alone in a window, as the application view holds
// it, showing colour bars, so that a picture shows where the frame buffer lands.
#pragma once

#include "core/frames/KVQueueScreenUpdates.h"
#include "support/KVUiTestApp.h"
#include "support/frames/KVTestFramePacket.h"
#include "support/frames/KVTestMedia.h"
#include "ui/main/pages/KVPageDisplay.h"

#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

class KVPageDisplayLooksWindow {
public:
    explicit KVPageDisplayLooksWindow(const QRect& geometry) {
        m_Window.setGeometry(geometry);
        auto* layout = new QVBoxLayout(&m_Window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* frame = new QStackedWidget(&m_Window);
        layout->addWidget(frame);
        m_Page = new KVPageDisplay(frame);
        frame->addWidget(m_Page);
    }
    QWidget& Window() { return m_Window; }
    KVPageDisplay* Page() const { return m_Page; }

    // Shows the window, navigates to the page and lets the bars reach the screen.
    bool Show() {
        m_Window.show();
        if (!KVUiTestApp::WaitUntil([&] { return m_Window.windowHandle()->isExposed(); }))
            return false;
        m_Page->OnNavigatedTo();
        KVUiTestApp::Flush();
        const KVTestPicture bars = KVTestColourBars(1280, 720);
        KVQueueScreenUpdates::GetInstance().Clear();
        KVQueueScreenUpdates::GetInstance().Push(KVTestFramePacket(
            KVTestFrameFields(1280, 720, int32_t(bars.Pitch()), KVRect{}, KV_COMPRESSION_OFF), bars.Bgra));
        KVUiTestApp::WaitUntil([] { return false; }, 1500);
        return true;
    }

private:
    QWidget m_Window;
    KVPageDisplay* m_Page = nullptr;
};
