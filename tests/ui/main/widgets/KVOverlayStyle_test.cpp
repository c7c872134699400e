// test-labels: ui
#include "support/KVUiTestApp.h"
#include "ui/main/widgets/KVOverlayStyle.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

int Lightness(const QImage& image, QPoint at) {
    return image.pixelColor(at).lightness();
}

// Over the black bands beside the picture an overlay must still show where it is: its fill stands off
// black, and its edge is lighter than its fill. Both kinds of overlay: a styled panel (toolbar,
// statistics) and a tip.
TEST(KVOverlayStyle, PanelsReadOverBlack) {
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget* black)> make;
    };
    const Case cases[] = {
        {"panel",
         [](QWidget* black) {
             auto* panel = new QWidget(black);
             panel->setObjectName("panelOverlayTest");
             auto* layout = new QVBoxLayout(panel);
             layout->addWidget(new QLabel(QStringLiteral("Frame rate"), panel));
             KVOverlayStyleApply(panel);
             panel->setGeometry(40, 40, 200, 120);
             return panel;
         }},
        {"tip",
         [](QWidget* black) {
             auto* tip = new KVTeachingTip(black);
             tip->TitleSet(QStringLiteral("Remote control"));
             tip->IsOpenSet(true);
             return tip;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget black;
        black.setAutoFillBackground(true);
        QPalette palette = black.palette();
        palette.setColor(QPalette::Window, Qt::black);
        black.setPalette(palette);
        black.resize(400, 300);
        QWidget* overlay = c.make(&black);
        black.show();
        KVUiTestApp::Flush();
        const QImage image = black.grab().toImage();
        const qreal scale = image.devicePixelRatio();
        const QRect box = overlay->geometry();
        const auto px = [&](int x, int y) { return QPoint(int(x * scale), int(y * scale)); };
        // A point inside the fill, clear of text and of the rounded corners.
        const int fill = Lightness(image, px(box.left() + 4, box.center().y()));
        const int edge = Lightness(image, px(box.left(), box.center().y()));
        EXPECT_GE(fill, 25) << "fill too close to black";
        EXPECT_GT(edge, fill + 10) << "no edge over black";
    }
}

} // namespace
