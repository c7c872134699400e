#include "ui/settings/KVSettingsInput.h"

#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

// Not QChar::isDigit: other scripts' digits would pass the box and then read as 0.
bool IsAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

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
