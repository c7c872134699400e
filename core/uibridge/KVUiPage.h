// What the bridge needs of the window's four main pages. The application implements the pages and
// installs a factory; the bridge creates each page once and switches between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

enum KV_UI_PAGE : int32_t {
    KV_UI_PAGE_CONNECT = 0,
    KV_UI_PAGE_TEXT = 1, // the status page
    KV_UI_PAGE_DISPLAY = 2,
    KV_UI_PAGE_SETTINGS = 3,
    KV_UI_PAGE_COUNT = 4,
};

class KVUiPage {
public:
    virtual ~KVUiPage() = default;

    // What the root frame shows for this page; the same widget for the page's whole life.
    virtual QWidget* WidgetGet() = 0;

    // Called directly by every page switch, on the UI thread; the frame has no navigation of its own, so a
    // page does all its entering and leaving work here.
    virtual void OnNavigatedTo() = 0;
    virtual void OnNavigatedFrom() = 0;
    // The program closes while this page is shown (after the event loop): the page stops what it runs. As
    // a leaving by default; a page whose leaving checks what the user entered does less.
    virtual void OnClosing() { OnNavigatedFrom(); }

    // Messages of the bridge's routes, UI thread. The text route ends at the status page, which overrides
    // this; every other page takes the display route (KVUiManager::DisplayRouteHandle).
    virtual void HandleCallback(int32_t message, uint64_t wParam, int64_t lParam);
};

// Runs on the UI thread, once per page, in the order connect, text, display, settings.
using KVUiPageFactory = std::function<std::unique_ptr<KVUiPage>(KV_UI_PAGE page)>;
