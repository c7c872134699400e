// The shared shape of the dialogs that check an entry on the thread pool (add server, password, host
// resolution): a result that is a text or nothing, a cancel that drops a check still running, a busy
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

class QProgressBar;
class QPushButton;

// A slim indeterminate bar whose room stays when it hides, so nothing jumps.
void KVDialogBusyBarSetUp(QProgressBar* bar);
// Gives the dialog the height its content needs at its width, once its texts are set.
void KVDialogHeightFit(QDialog* dialog);
// A named button in the box; the box orders the buttons as the platform does.
QPushButton* KVDialogButtonAdd(QDialogButtonBox* box, const QString& text, QDialogButtonBox::ButtonRole role,
                               const char* name);

// The cancelled flag and the result, shared with the work item, which holds this and not the dialog: a
// dialog destroyed meanwhile leaves it nothing to touch. The cancel and every check-and-store take the
// one lock, so nothing is stored after a cancel.
class KVDialogCheckState {
public:
    void Cancel();
    bool CancelledGet() const;
    // Any thread: runs store with the result under the lock unless cancelled; false when cancelled.
    bool UnlessCancelled(const std::function<void(std::optional<QString>& result)>& store);
    std::optional<QString> ResultGet() const;
    void ResultSet(const QString& value);
    // Waits up to timeoutMs, returning at once when cancelled.
    void PauseUnlessCancelled(int timeoutMs);

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Cancelled;
    bool m_IsCancelled = false;
    std::optional<QString> m_Result;
};

class KVDialogChecking : public QDialog, public KVUiLifetime {
    Q_OBJECT

public:
    explicit KVDialogChecking(QWidget* parent = nullptr);
    // Cancels a check still running, so a retrying one ends.
    ~KVDialogChecking() override;

    bool CheckRunningGet() const { return m_CheckRunning; }

    // Esc and the window's close button cancel.
    void reject() override;

signals:
    // A check has ended (also after a cancel), on the UI thread.
    void CheckEnded();

protected:
    bool ResultValidGet() const { return m_State->ResultGet().has_value(); }
    // Throws std::bad_optional_access while there is no result.
    QString ResultGet() const { return m_State->ResultGet().value(); }
    void ResultSet(const QString& value) { m_State->ResultSet(value); }

    // The indicator shows, and the widgets are disabled, while a check runs.
    void BusyWidgetsSet(QWidget* indicator, QList<QWidget*> disabledWhileBusy);
    // Runs work on the application's thread pool, then ended on the UI thread unless the dialog has gone.
    void CheckRun(std::function<void(KVDialogCheckState& state)> work, std::function<void()> ended);
    // The cancel button: drops the running check's result and hides the dialog.
    void Cancel();
    // Closes the open dialog with result 0, as a cancel does, without cancelling.
    void Hide();
    KVDialogCheckState& StateGet() { return *m_State; }

private:
    void PrivateBusySet(bool busy);

    std::shared_ptr<KVDialogCheckState> m_State = std::make_shared<KVDialogCheckState>();
    QWidget* m_BusyIndicator = nullptr;
    QList<QWidget*> m_DisabledWhileBusy;
    bool m_CheckRunning = false;
};
