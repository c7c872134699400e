// Helpers of the settings pages' number boxes, shared by every page that has one.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

class KVTeachingTip;
class QLineEdit;
class QWidget;

// Keeps a box digits-only (ASCII '0'..'9'); call it from the box's textEdited. When something was removed,
// the caret steps back by one place, however many characters went.
void FilterDigits(QLineEdit* sender);

// False for the empty text only, leaving value alone. Otherwise skips leading white space and reads decimal
// digits up to the first other character: no digit gives 0, more than 32 bits gives 4294967295.
bool ParseUnsigned(const QString& text, uint32_t& value);

void SetControlEnabled(QWidget* control, bool enabled);

// A page's number box in error and its error tip: one box at a time has the red look, for as long as the
// tip is open. Once the tip closes, a box that stores its value shows what is stored: the user's fix when
// the box holds a valid value (typed, or the suggestion the tip's action writes), else the value stored
// before, whatever closed the tip.
class KVSettingsErrorBox {
public:
    // settle: stores the box's text when it is a valid value, quietly (no tip), and shows what is stored.
    // Without it the box keeps its text.
    explicit KVSettingsErrorBox(std::function<void(QLineEdit*)> settle = {}) : m_Settle(std::move(settle)) {}

    // Opens the tip at the box (it moves on from another box without closing, which that box settles).
    void Show(KVTeachingTip* tip, QLineEdit* box, const QString& title, const QString& message,
              const QString& suggestion);
    // The tip's action: the box takes the suggestion. Closes the tip.
    void SuggestionUse(KVTeachingTip* tip);
    // The box holds a valid value now: its tip closes, and it keeps what it shows.
    void Mended(KVTeachingTip* tip, const QLineEdit* box);
    // The tip closed: no box is red, and the box settles.
    void Closed();
    QLineEdit* BoxGet() const { return m_Box; }
    static bool LookGet(const QLineEdit* box);
    // The page's style for the red look.
    static QString StyleSheetGet();

private:
    static void LookSet(QLineEdit* box, bool on);
    // The box is no longer in error.
    void PrivateRelease(bool settle);

    std::function<void(QLineEdit*)> m_Settle;
    QPointer<QLineEdit> m_Box;
    QString m_Suggestion;
};
