// test-labels: ui
#include "support/KVUiTestApp.h"
#include "ui/main/widgets/KVOverlayStyle.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(KVTeachingTip, ClosingOnlyWhenAnOpenTipCloses) {
    QWidget page;
    page.resize(400, 300);
    KVTeachingTip tip(&page);
    QSignalSpy closing(&tip, &KVTeachingTip::Closing);

    tip.IsOpenSet(false); // never opened: no Closing
    EXPECT_EQ(closing.count(), 0);
    tip.IsOpenSet(true);
    tip.IsOpenSet(true);
    EXPECT_EQ(closing.count(), 0);
    tip.IsOpenSet(false);
    EXPECT_EQ(closing.count(), 1);
    tip.IsOpenSet(false);
    EXPECT_EQ(closing.count(), 1);

    tip.IsOpenSet(true);
    tip.CloseButtonGet()->click();
    EXPECT_EQ(closing.count(), 2);
    EXPECT_FALSE(tip.IsOpenGet());
}

TEST(KVTeachingTip, NeverTakesFocusFromThePage) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* edit = new QLineEdit(&page);
    layout->addWidget(edit);
    page.resize(400, 300);
    page.show();
    page.activateWindow();
    edit->setFocus();
    KVUiTestApp::Flush();

    KVTeachingTip tip(&page);
    tip.ActionButtonContentSet("Go");
    tip.TargetSet(edit);
    // A switch inside a container of content, as the remote-control start tip has it.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->addWidget(new QLabel("Text"));
    contentLayout->addWidget(new QCheckBox("Switch"));
    tip.ContentSet(content);
    QSignalSpy action(&tip, &KVTeachingTip::ActionButtonClick);
    tip.IsOpenSet(true);
    KVUiTestApp::Flush();
    tip.ActionButtonGet()->click();
    EXPECT_EQ(action.count(), 1);
    for (QWidget* w : tip.findChildren<QWidget*>())
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
    EXPECT_EQ(tip.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

TEST(KVTeachingTip, PointsAtItsTargetFromInsideTheParent) {
    QWidget page;
    page.resize(500, 400);
    QWidget target(&page);
    target.setFixedSize(0, 0);
    KVTeachingTip tip(&page);
    tip.TitleSet("Title");
    tip.SubtitleSet("Some text that wraps over a couple of lines in the tip.");
    tip.TargetSet(&target);
    struct Case {
        QPoint at;
        bool below;
    };
    const Case cases[] = {{{250, 100}, true}, {{490, 390}, false}, {{5, 5}, true}, {{250, 395}, false}};
    for (const Case& c : cases) {
        target.move(c.at);
        tip.IsOpenSet(true);
        EXPECT_TRUE(page.rect().contains(tip.geometry())) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(tip.geometry().top() >= c.at.y(), c.below) << c.at.x() << "," << c.at.y();
        tip.IsOpenSet(false);
    }
    // An open tip follows its target.
    page.show();
    target.move(100, 50);
    tip.IsOpenSet(true);
    const QRect before = tip.geometry();
    target.move(300, 80);
    KVUiTestApp::Flush();
    EXPECT_NE(tip.geometry(), before);
    EXPECT_GE(tip.geometry().top(), 80);
}

// On a page a tip hides what is under it (page text would show through its own); over the picture the
// picture shows through.
TEST(KVTeachingTip, OnAPageHidesWhatIsUnderIt) {
    for (KV_TIP_KIND kind : {KV_TIP_OVERLAY, KV_TIP_PAGE}) {
        SCOPED_TRACE(kind);
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, Qt::red);
        page.setPalette(palette);
        page.resize(400, 300);
        KVTeachingTip tip(&page, kind);
        tip.TitleSet("Title");
        tip.SubtitleSet("Some text");
        tip.IsOpenSet(true);
        page.show();
        KVUiTestApp::Flush();
        const QImage image = page.grab().toImage();
        const qreal scale = image.devicePixelRatio();
        const QRect box = tip.geometry();
        // Inside the fill, clear of the text and of the rounded corners.
        const QColor fill = image.pixelColor(int((box.left() + 4) * scale), int(box.center().y() * scale));
        QColor opaque = KVOverlayPanelColor();
        opaque.setAlpha(255);
        if (kind == KV_TIP_PAGE)
            EXPECT_EQ(fill.rgb(), opaque.rgb()) << fill.name().toStdString();
        else
            EXPECT_GT(fill.red(), fill.green() + 20) << fill.name().toStdString();
    }
}

// A page shows one tip at a time: opening one closes the other, whose Closing handler may delete tips of
// the window that come after it (as a handler that navigated a sub-page away at once would).
TEST(KVTeachingTip, OpeningOneClosesTheOtherAlsoWhenItsHandlerDeletesATip) {
    QWidget page;
    page.resize(400, 300);
    auto* opening = new KVTeachingTip(&page, KV_TIP_PAGE);
    auto* closing = new KVTeachingTip(&page, KV_TIP_PAGE);
    closing->IsOpenSet(true);
    // Made after the open tip was raised: it comes after that one among the page's tips.
    const QPointer<KVTeachingTip> deleted = new KVTeachingTip(&page, KV_TIP_PAGE);
    QObject::connect(closing, &KVTeachingTip::Closing, &page, [deleted] { delete deleted.data(); });

    opening->IsOpenSet(true);
    EXPECT_TRUE(opening->IsOpenGet());
    EXPECT_FALSE(closing->IsOpenGet());
    EXPECT_TRUE(deleted.isNull());
}

} // namespace
