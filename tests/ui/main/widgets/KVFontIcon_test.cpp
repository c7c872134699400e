// test-labels: ui
#include "support/KVUiTestApp.h"
#include "ui/main/widgets/KVFontIcon.h"

#include <QIcon>
#include <QImage>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// As the application sets it up without a desktop theme; the search paths are the desktop platforms'
// (the offscreen platform searches the resources only).
void UseTheFallbackTheme() {
    // Starts from the current search paths and appends each system "icons" data directory that is
    // not already listed. Theme icons installed on the machine can then be found as well as those
    // in the resources.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
        if (!paths.contains(dir))
            paths << dir;
    QIcon::setThemeSearchPaths(paths);
    // An unset or hicolor theme name is replaced; any other theme already chosen is kept. Breeze
    // is set as the fallback theme in every case, so a lookup that misses the current theme still
    // tries it.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("breeze"));
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
}

// Four private-use code points that the tests treat as mapped to theme icons. The loops below use
// them in different orders.
const char16_t kTouch = u'\uE815', kMouse = u'\uE962', kArrow = u'\uE72A', kCross = u'\uE711';

TEST(KVFontIcon, GlyphRoundTripAndSizeGrowsWithTheCodePoints) {
    KVFontIcon icon;
    EXPECT_EQ(icon.GlyphGet(), QString());
    EXPECT_EQ(icon.sizeHint().width(), 0);

    int previous = 0;
    QString glyph;
    for (char16_t unit : {kTouch, kArrow, kMouse, kCross}) {
        glyph += QChar(unit);
        icon.setProperty("Glyph", glyph);
        EXPECT_EQ(icon.GlyphGet(), glyph);
        // Each added code point must widen the hint by at least the default icon size of 16. With
        // a previous width of 16, the check width > 31 means at least 32. The streamed glyph
        // length names the step that failed.
        EXPECT_GT(icon.sizeHint().width(), previous + 16 - 1) << glyph.size();
        EXPECT_EQ(icon.sizeHint().height(), 16);
        previous = icon.sizeHint().width();
    }
    // After four code points at size 24, the width must be at least 96, so every slot grows with
    // the icon size while the height equals it.
    icon.IconSizeSet(24);
    EXPECT_GE(icon.sizeHint().width(), 4 * 24);
    EXPECT_EQ(icon.sizeHint().height(), 24);
    EXPECT_EQ(icon.minimumSizeHint(), icon.sizeHint());
}

TEST(KVFontIcon, EveryMappedCodePointIsAnIconOfTheFallbackTheme) {
    UseTheFallbackTheme();
    for (char16_t unit : {kTouch, kMouse, kArrow, kCross}) {
        const QString name = KVFontIcon::IconNameFor(unit);
        ASSERT_FALSE(name.isEmpty()) << int(unit);
        const QIcon icon = QIcon::fromTheme(name);
        EXPECT_FALSE(icon.isNull()) << name.toStdString();
        EXPECT_FALSE(icon.pixmap(16).isNull()) << name.toStdString();
    }
    // An ASCII letter and the first private-use code point have no mapping and give an empty name.
    EXPECT_EQ(KVFontIcon::IconNameFor(u'A'), QString());
    EXPECT_EQ(KVFontIcon::IconNameFor(u'\uE000'), QString());
}

TEST(KVFontIcon, DrawsInsideAButtonWithoutTakingItsClicks) {
    UseTheFallbackTheme();
    QToolButton button;
    button.resize(80, 40);
    auto* icon = new KVFontIcon(&button);
    icon->GlyphSet(QString(QChar(kTouch)) + QChar(kArrow) + QChar(u'\uE000'));
    icon->resize(icon->sizeHint());
    int clicks = 0;
    QObject::connect(&button, &QToolButton::clicked, [&] { ++clicks; });
    button.show();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return button.isVisible(); }));

    // The click lands on the icon's centre. The button still counting it shows that the icon does
    // not consume the press.
    QTest::mouseClick(&button, Qt::LeftButton, {}, icon->geometry().center());
    EXPECT_EQ(clicks, 1);

    // Each mapped icon in its own slot, side by side; the unknown code point is a blank of the same size.
    QImage image(icon->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    icon->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // With three equal slots of 16, the width minus 16, halved, is the left edge of the middle
    // slot. For a width of 48 that is 16.
    const int slot = (icon->width() - 16) / 2; // left edge of the second of three icons
    // Counts pixels with nonzero alpha in a 16-pixel column starting at left, clamped to the image
    // width.
    auto drawn = [&](int left) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = left; x < left + 16 && x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) != 0;
        return count;
    };
    EXPECT_GT(drawn(0), 0);
    EXPECT_GT(drawn(slot), 0);
    // The last 16 columns hold the unmapped code point, so not one pixel may be drawn there.
    EXPECT_EQ(drawn(icon->width() - 16), 0);
}

} // namespace
