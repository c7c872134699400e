/*
 * Holds the shared dialog helpers and the checking-dialog base. CheckRun marks the dialog busy and
 * queues the work on the lookup pool. When the work ends, a completion step is posted back to the
 * UI thread; it clears the busy state, calls the caller's ended step and emits CheckEnded. A weak
 * lifetime token lets that completion skip a dialog that has been destroyed meanwhile. The cancel
 * flag sits in the shared state object, which the work can hold without holding the dialog.
 */
#include "ui/main/dialogs/KVDialogChecking.h"

#include "core/log/KVLog.h"
#include "core/uibridge/KVUiDispatcher.h"
#include "ui/main/widgets/KVLookupPool.h"

#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>

#include <chrono>
#include <exception>

namespace {

// Above the pool's default: a person waits for the answer.
constexpr int kCheckPriority = 1;

} // namespace

// A range of 0 to 0 makes the bar indeterminate. Its height is a third of the font height plus 2:
// a 15-pixel font gives 7 pixels.
void KVDialogBusyBarSetUp(QProgressBar* bar) {
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(bar->fontMetrics().height() / 3 + 2);
    bar->setAccessibleName(QObject::tr("Busy"));
    QSizePolicy keep = bar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(keep);
}

// Layouts whose height depends on width, such as wrapped labels, are measured at the current
// width; others use their size hint.
void KVDialogHeightFit(QDialog* dialog) {
    QLayout* layout = dialog->layout();
    if (layout == nullptr)
        return;
    const int width = dialog->width();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    dialog->resize(width, height);
}

QPushButton* KVDialogButtonAdd(QDialogButtonBox* box, const QString& text, QDialogButtonBox::ButtonRole role,
                               const char* name) {
    QPushButton* button = box->addButton(text, role);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Notifies under the lock, so a PauseUnlessCancelled wait wakes at once.
void KVDialogCheckState::Cancel() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_IsCancelled = true;
    m_Cancelled.notify_all();
}

bool KVDialogCheckState::CancelledGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_IsCancelled;
}

// The predicate returns at once if the flag is already set, and it ignores spurious wakeups.
void KVDialogCheckState::PauseUnlessCancelled(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Cancelled.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_IsCancelled; });
}

KVDialogChecking::KVDialogChecking(std::shared_ptr<KVDialogCheckState> state, QWidget* parent)
    : QDialog(parent), m_State(std::move(state)) {}

// Ending the lifetime first makes any queued completion see an expired token. Cancelling then
// makes a work loop that pauses on the flag stop.
KVDialogChecking::~KVDialogChecking() {
    LifetimeEnd();
    m_State->Cancel();
}

void KVDialogChecking::reject() {
    Cancel();
}

void KVDialogChecking::BusyWidgetsSet(QWidget* indicator, QList<QWidget*> disabledWhileBusy) {
    m_BusyIndicator = indicator;
    if (auto* bar = qobject_cast<QProgressBar*>(indicator))
        KVDialogBusyBarSetUp(bar);
    m_DisabledWhileBusy = std::move(disabledWhileBusy);
    PrivateBusySet(m_CheckRunning);
}

// A std::exception from the work is logged, and the completion is still posted, so the busy state
// always clears. The completion checks the lifetime token before it touches this dialog.
void KVDialogChecking::CheckRun(std::function<void()> work, std::function<void()> ended) {
    PrivateBusySet(true);
    std::weak_ptr<const void> lifetime = LifetimeWeakGet();
    auto finish = [this, lifetime, ended = std::move(ended)]() {
        if (lifetime.expired())
            return;
        PrivateBusySet(false);
        if (ended)
            ended();
        emit CheckEnded();
    };
    KVLookupPoolGet()->start(
        [work = std::move(work), finish = std::move(finish)]() mutable {
            try {
                work();
            } catch (const std::exception& e) {
                KVLog(KV_LOG_ERROR, "KVDialogChecking::CheckRun failed! %s\n", e.what());
            }
            KVUiDispatcher::GetInstance().Post(std::move(finish));
        },
        kCheckPriority);
}

void KVDialogChecking::Cancel() {
    m_State->Cancel();
    Hide();
}

void KVDialogChecking::Hide() {
    // done() announces finished on every call; a dialog that a cancel already closed stays quiet.
    if (isVisible())
        QDialog::done(QDialog::Rejected);
}

// BusyWidgetsSet also calls this with the current state, so widgets registered during a running
// check start disabled.
void KVDialogChecking::PrivateBusySet(bool busy) {
    m_CheckRunning = busy;
    if (m_BusyIndicator != nullptr)
        m_BusyIndicator->setVisible(busy);
    for (QWidget* widget : m_DisabledWhileBusy)
        widget->setEnabled(!busy);
}
