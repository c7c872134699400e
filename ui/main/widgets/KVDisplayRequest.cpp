/*
 * Inhibits the desktop's screen saver over D-Bus while at least one request is active. The request
 * object keeps its counters in a state it shares with the reply handler of the Inhibit call, which
 * is sent asynchronously. When the reply comes, the handler stores the cookie and, if every
 * request was released in the meantime, gives it back at once. UnInhibitHeld is the only sender of
 * UnInhibit, and the Held flag makes each cookie go back at most once.
 */
#include "ui/main/widgets/KVDisplayRequest.h"

#include "core/log/KVLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// A desktop without the service would otherwise log on every visit of the page.
void NoteOnce(const QString& why) {
    // Static and atomic, so only the first failure reason in the whole process is logged and later
    // ones are dropped.
    static std::atomic<bool> noted{false};
    if (!noted.exchange(true))
        KVLog(KV_LOG_ERROR, "Display request: the screen saver cannot be inhibited (%s)",
              why.toUtf8().constData());
}

// Shared with the replies still in flight, so a reply that arrives after the request object is gone still
// gives its cookie back.
struct KVDisplayRequestState {
    explicit KVDisplayRequestState(QDBusConnection bus) : Bus(std::move(bus)) {}

    QDBusConnection Bus;
    // Count is the number of active requests, Pending marks an Inhibit call still awaiting its
    // reply, and Held marks a cookie received and not yet returned.
    uint32_t Count = 0;
    bool Pending = false;
    bool Held = false;
    uint32_t Cookie = 0;
};

void UnInhibitHeld(KVDisplayRequestState& state) {
    if (!state.Held)
        return;
    // Cleared before sending, so a second call from the destructor or a late reply returns nothing
    // twice.
    state.Held = false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << state.Cookie;
    // No reply is awaited: there is nothing to do if it fails.
    state.Bus.send(call);
}

class KVDisplayRequestBus : public KVDisplayRequest {
public:
    explicit KVDisplayRequestBus(QDBusConnection bus)
        : m_State(std::make_shared<KVDisplayRequestState>(std::move(bus))) {}

    ~KVDisplayRequestBus() override {
        // Zeroing the count makes a reply still in flight return its cookie when it arrives,
        // because the handler keeps the shared state alive.
        m_State->Count = 0;
        UnInhibitHeld(*m_State);
    }

    void RequestActive() override {
        KVDisplayRequestState& state = *m_State;
        // The count rises even when nothing is sent. Only the step from zero to one, with no call
        // pending and no cookie held, sends Inhibit; a request made during a pending call simply
        // waits for that call's cookie.
        if (++state.Count != 1 || state.Pending || state.Held)
            return;
        if (!state.Bus.isConnected()) {
            NoteOnce(QStringLiteral("no session bus"));
            return;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
        call << QStringLiteral("korvantis") << QStringLiteral("Showing a remote screen");
        state.Pending = true;
        // The watcher has no parent and is deleted through deleteLater once it has finished.
        auto* watcher = new QDBusPendingCallWatcher(state.Bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [shared = m_State](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             const QDBusPendingReply<uint32_t> reply = *finished;
                             shared->Pending = false;
                             if (reply.isError()) {
                                 NoteOnce(reply.error().message());
                                 return;
                             }
                             shared->Cookie = reply.value();
                             shared->Held = true;
                             // Released while the call was on its way.
                             if (shared->Count == 0)
                                 UnInhibitHeld(*shared);
                         });
    }

    void RequestRelease() override {
        KVDisplayRequestState& state = *m_State;
        // A release with no active request leaves the count at zero instead of wrapping it below
        // zero.
        if (state.Count == 0)
            return;
        if (--state.Count == 0)
            UnInhibitHeld(state);
    }

private:
    std::shared_ptr<KVDisplayRequestState> m_State;
};

} // namespace

std::unique_ptr<KVDisplayRequest> KVDisplayRequest::Create() {
    return std::make_unique<KVDisplayRequestBus>(QDBusConnection::sessionBus());
}

std::unique_ptr<KVDisplayRequest> KVDisplayRequest::CreateOnBus(const QString& address) {
    // The connection name is built from the address, so Qt hands back the connection already open
    // under that name when the same address is used again.
    return std::make_unique<KVDisplayRequestBus>(
        QDBusConnection::connectToBus(address, QStringLiteral("korvantis-display-request ") + address));
}
