#include "ui/main/widgets/KVApplicationView.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t AtomGet(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The values of a property of 32-bit items; empty when it is missing, of another type or the window is gone.
std::vector<uint32_t> PropertyGet(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t type) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 4096);
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    std::free(error);
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// Whether something answers a full-screen request of this window: on X, a window manager that says it can
// (the root's check window names itself, and the root's supported list holds the full-screen state); the
// other platforms have their own full screen.
bool FullScreenAnswered(QWindow* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return true;
    const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
        connection, xcb_get_geometry(connection, static_cast<xcb_window_t>(window->winId())), nullptr));
    const xcb_atom_t check = AtomGet(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t supported = AtomGet(connection, "_NET_SUPPORTED");
    const xcb_atom_t fullScreen = AtomGet(connection, "_NET_WM_STATE_FULLSCREEN");
    if (!geometry || check == XCB_ATOM_NONE || supported == XCB_ATOM_NONE || fullScreen == XCB_ATOM_NONE)
        return false;
    const std::vector<uint32_t> manager = PropertyGet(connection, geometry->root, check, XCB_ATOM_WINDOW);
    if (manager.size() != 1 || PropertyGet(connection, manager[0], check, XCB_ATOM_WINDOW) != manager)
        return false;
    const std::vector<uint32_t> states = PropertyGet(connection, geometry->root, supported, XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), fullScreen) != states.end();
}

class KVApplicationViewWindow : public KVApplicationView {
public:
    explicit KVApplicationViewWindow(QWidget* widget) : m_Widget(widget) {}

    bool TryEnterFullScreenMode() override {
        QWidget* window = Window();
        if (window == nullptr)
            return false;
        QWindow* handle = window->windowHandle();
        if (!window->windowState().testFlag(Qt::WindowFullScreen)) {
            m_Taken.reset();
            if (handle != nullptr && !FullScreenAnswered(handle))
                m_Taken = Taken{handle, handle->geometry()};
        }
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
        // Nobody answers the request: the window takes the screen itself. Sized as a QWindow, since a
        // QWidget's new geometry would clear its full-screen state.
        if (m_Taken && m_Taken->Window != nullptr && m_Taken->Window == handle) {
            handle->setGeometry(handle->screen()->geometry());
            handle->raise();
        }
        return window->windowState().testFlag(Qt::WindowFullScreen);
    }

    void ExitFullScreenMode() override {
        QWidget* window = Window();
        if (window == nullptr || !window->windowState().testFlag(Qt::WindowFullScreen))
            return;
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
        if (m_Taken && m_Taken->Window != nullptr && m_Taken->Window == window->windowHandle())
            m_Taken->Window->setGeometry(m_Taken->Geometry);
        m_Taken.reset();
    }

    bool IsFullScreenMode() const override {
        QWidget* window = Window();
        return window != nullptr && window->windowState().testFlag(Qt::WindowFullScreen);
    }

    void FullScreenSystemOverlayModeSet(uint32_t) override {}

private:
    // A window that took the screen itself, and where it was before.
    struct Taken {
        QPointer<QWindow> Window;
        QRect Geometry;
    };

    // The page may be moved to another window between calls.
    QWidget* Window() const { return m_Widget ? m_Widget->window() : nullptr; }

    QPointer<QWidget> m_Widget;
    std::optional<Taken> m_Taken;
};

} // namespace

std::unique_ptr<KVApplicationView> KVApplicationView::ForWidget(QWidget* widget) {
    return std::make_unique<KVApplicationViewWindow>(widget);
}
