// test-labels: ui
// The number-box helpers: the parser as a table, the digit filter in a real line edit.
#include "support/KVUiTestApp.h"
#include "ui/settings/KVSettingsInput.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(KVSettingsInput, ParseUnsigned) {
    constexpr uint32_t kUntouched = 12345;
    const struct {
        const char16_t* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {u"", false, kUntouched},
        {u"0", true, 0},
        {u"0800", true, 800},
        {u" \t12", true, 12},
        {u"12ab", true, 12},
        {u"ab", true, 0},
        {u"-1", true, 0},
        {u"\u0663", true, 0}, // a digit of another script is no digit here
        {u"4294967295", true, 4294967295u},
        {u"4294967296", true, 4294967295u},
        // Past 32 bits a wider parse would wrap to 320.
        {u"4294967616", true, 4294967295u},
        {u"99999999999999999999999", true, 4294967295u},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        uint32_t value = kUntouched;
        EXPECT_EQ(ParseUnsigned(text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(KVSettingsInput, FilterDigitsTypedAndPasted) {
    const struct {
        const char* what;
        const char16_t* start;
        int caret;
        const char16_t* input;
        bool paste;
        const char16_t* text;
        int caretAfter;
    } cases[] = {
        {"digit typed", u"12", 1, u"5", false, u"152", 2},
        {"letter typed mid-text stays out, caret where it was", u"123", 1, u"a", false, u"123", 1},
        {"digit of another script typed", u"7", 1, u"\u0663", false, u"7", 1},
        // The caret after the paste is 5; one back is 4, beyond the text, so the box clamps it.
        {"two non-digits pasted", u"9", 1, u"1a2b", true, u"912", 3},
        {"mixed paste mid-text", u"15", 1, u"x2y3z", true, u"1235", 4},
        {"only non-digits pasted", u"42", 2, u"ab", true, u"42", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit box;
        QObject::connect(&box, &QLineEdit::textEdited, &box, [&box] { FilterDigits(&box); });
        box.show();
        box.setFocus();
        box.setText(QString::fromUtf16(c.start));
        box.setCursorPosition(c.caret);
        const QString input = QString::fromUtf16(c.input);
        if (c.paste) {
            QGuiApplication::clipboard()->setText(input);
            QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
        } else {
            // As a keyboard of that script sends it: a key Qt has no code for, with its text.
            for (QChar ch : input)
                QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        EXPECT_EQ(box.text().toStdU16String(), std::u16string(c.text));
        EXPECT_EQ(box.cursorPosition(), c.caretAfter);
    }
}

} // namespace
