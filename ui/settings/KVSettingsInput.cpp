#include "ui/settings/KVSettingsInput.h"

#include "ui/main/widgets/KVTeachingTip.h"

#include <QLineEdit>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

// Not QChar::isDigit: other scripts' digits would pass the box and then read as 0.
bool IsAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

constexpr char kErrorProperty[] = "kvError";

bool IsAsciiSpace(QChar c) {
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

} // namespace

void FilterDigits(QLineEdit* sender) {
    const int caret = sender->cursorPosition();
    const QString text = sender->text();
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text) {
        if (IsAsciiDigit(c))
            digits.append(c);
    }
    if (digits.size() == text.size())
        return;
    sender->setText(digits);
    // A caret past the shortened text is clamped by the box.
    sender->setCursorPosition(std::max(caret - 1, 0));
}

bool ParseUnsigned(const QString& text, uint32_t& value) {
    if (text.isEmpty())
        return false;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    qsizetype i = 0;
    while (i < text.size() && IsAsciiSpace(text[i]))
        ++i;
    // Saturates as it reads, so no length of digits can wrap.
    uint64_t result = 0;
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i)
        result = std::min<uint64_t>(result * 10 + static_cast<uint64_t>(text[i].unicode() - u'0'), kMax);
    value = static_cast<uint32_t>(result);
    return true;
}

void SetControlEnabled(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
}

void KVSettingsErrorBox::Show(KVTeachingTip* tip, QLineEdit* box, const QString& title,
                              const QString& message, const QString& suggestion) {
    if (m_Box && m_Box != box)
        PrivateRelease(true);
    m_Box = box;
    m_Suggestion = suggestion;
    LookSet(box, true);
    tip->TitleSet(title);
    tip->SubtitleSet(message);
    tip->TargetSet(box);
    tip->IsOpenSet(true);
}

void KVSettingsErrorBox::SuggestionUse(KVTeachingTip* tip) {
    if (m_Box)
        m_Box->setText(m_Suggestion);
    tip->IsOpenSet(false);
}

void KVSettingsErrorBox::Mended(KVTeachingTip* tip, const QLineEdit* box) {
    if (box == nullptr || m_Box != box)
        return;
    PrivateRelease(false);
    tip->IsOpenSet(false);
}

void KVSettingsErrorBox::Closed() {
    // The tip itself hands the focus back to the box when the user answered it; a tip that closes because
    // the value is now right leaves the focus where the user went.
    PrivateRelease(true);
}

void KVSettingsErrorBox::PrivateRelease(bool settle) {
    const QPointer<QLineEdit> box = m_Box;
    m_Box = nullptr;
    if (!box)
        return;
    LookSet(box, false);
    if (settle && m_Settle)
        m_Settle(box);
}

QString KVSettingsErrorBox::StyleSheetGet() {
    return QStringLiteral("QLineEdit[%1=\"true\"] { color: red; border: 1px solid red; }")
        .arg(QLatin1String(kErrorProperty));
}

bool KVSettingsErrorBox::LookGet(const QLineEdit* box) {
    return box->property(kErrorProperty).toBool();
}

void KVSettingsErrorBox::LookSet(QLineEdit* box, bool on) {
    box->setProperty(kErrorProperty, on);
    box->style()->unpolish(box);
    box->style()->polish(box);
    box->update();
}
