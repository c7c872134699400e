// Helpers of the settings pages' number boxes, shared by every page that has one.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>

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

// A page's number box in error and its error tip: one box at a time has the red look, which goes when the
// tip closes; the tip's action writes the suggested value into the box.
class KVSettingsErrorBox {
public:
    // Opens the tip at the box (it moves on from another box without closing).
    void Show(KVTeachingTip* tip, QLineEdit* box, const QString& title, const QString& message,
              const QString& suggestion);
    // The tip's action: the box takes the suggestion, stored and checked as it is left. Closes the tip.
    void SuggestionUse(KVTeachingTip* tip);
    // The tip closed: no box is red.
    void Closed();
    QLineEdit* BoxGet() const { return m_Box; }
    static bool LookGet(const QLineEdit* box);
    // The page's style for the red look.
    static QString StyleSheetGet();

private:
    static void LookSet(QLineEdit* box, bool on);

    QPointer<QLineEdit> m_Box;
    QString m_Suggestion;
};
