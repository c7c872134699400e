// The shared shape of the dialogs that check an entry on the thread pool (add server, password, host
// resolution): a result of the dialog's type or nothing, a cancel that drops a check still running, a busy
// indicator with the inputs disabled while a check runs. Shown with open(), never exec(); hiding
// after a check ends the dialog with result 0 like a cancel does.
#pragma once

#include "core/uibridge/KVUiLifetime.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QProgressBar;
class QPushButton;

// A slim indeterminate bar whose room stays when it hides, so nothing jumps.
void KVDialogBusyBarSetUp(QProgressBar* bar);
// Gives the dialog the height its content needs at its width, once its texts are set.
void KVDialogHeightFit(QDialog* dialog);
// A named button in the box; the box orders the buttons as the platform does.
QPushButton* KVDialogButtonAdd(QDialogButtonBox* box, const QString& text, QDialogButtonBox::ButtonRole role,
                               const char* name);

// The cancelled flag, shared with the work item, which holds this and not the dialog: a dialog destroyed
// meanwhile leaves it nothing to touch. The cancel and every check-and-store of the result take the one
// lock, so nothing is stored after a cancel.
class KVDialogCheckState {
public:
    virtual ~KVDialogCheckState() = default;

    void Cancel();
    bool CancelledGet() const;
    // Waits up to timeoutMs, returning at once when cancelled.
    void PauseUnlessCancelled(int timeoutMs);

protected:
    mutable std::mutex m_Lock;
    bool m_IsCancelled = false;

private:
    std::condition_variable m_Cancelled;
};

// The flag with the dialog's result: an address text, or a password kept in its wiping type.
template <typename T>
class KVDialogCheckResult : public KVDialogCheckState {
public:
    // Any thread: runs store with the result under the lock unless cancelled; false when cancelled.
    bool UnlessCancelled(const std::function<void(std::optional<T>& result)>& store) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_IsCancelled)
            return false;
        store(m_Result);
        return true;
    }
    bool ResultValidGet() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Result.has_value();
    }
    std::optional<T> ResultGet() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Result;
    }
    void ResultSet(T value) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Result = std::move(value);
    }

private:
    std::optional<T> m_Result;
};

class KVDialogChecking : public QDialog, public KVUiLifetime {
    Q_OBJECT

public:
    // Cancels a check still running, so a retrying one ends.
    ~KVDialogChecking() override;

    bool CheckRunningGet() const { return m_CheckRunning; }

    // Esc and the window's close button cancel.
    void reject() override;

signals:
    // A check has ended (also after a cancel), on the UI thread.
    void CheckEnded();

protected:
    KVDialogChecking(std::shared_ptr<KVDialogCheckState> state, QWidget* parent);

    // The indicator shows, and the widgets are disabled, while a check runs.
    void BusyWidgetsSet(QWidget* indicator, QList<QWidget*> disabledWhileBusy);
    // Runs work on the application's thread pool, then ended on the UI thread unless the dialog has gone.
    // The work holds what it needs itself, never the dialog.
    void CheckRun(std::function<void()> work, std::function<void()> ended);
    // The cancel button: drops the running check's result and hides the dialog.
    void Cancel();
    // Closes the open dialog with result 0, as a cancel does, without cancelling.
    void Hide();

private:
    void PrivateBusySet(bool busy);

    const std::shared_ptr<KVDialogCheckState> m_State;
    QWidget* m_BusyIndicator = nullptr;
    QList<QWidget*> m_DisabledWhileBusy;
    bool m_CheckRunning = false;
};

// A checking dialog whose result is of type T.
template <typename T>
class KVDialogCheckingOf : public KVDialogChecking {
public:
    using State = KVDialogCheckResult<T>;

protected:
    explicit KVDialogCheckingOf(QWidget* parent) : KVDialogCheckingOf(std::make_shared<State>(), parent) {}

    bool ResultValidGet() const { return m_Result->ResultValidGet(); }
    // Throws std::bad_optional_access while there is no result.
    T ResultGet() const { return m_Result->ResultGet().value(); }
    void ResultSet(T value) { m_Result->ResultSet(std::move(value)); }
    // The work gets the flag and the result, which outlive the dialog.
    void CheckRun(std::function<void(State& state)> work, std::function<void()> ended) {
        KVDialogChecking::CheckRun([state = m_Result, work = std::move(work)] { work(*state); },
                                   std::move(ended));
    }

private:
    KVDialogCheckingOf(std::shared_ptr<State> state, QWidget* parent)
        : KVDialogChecking(state, parent), m_Result(std::move(state)) {}

    const std::shared_ptr<State> m_Result;
};
