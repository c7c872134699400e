#include "ui/main/widgets/KVTeachingTip.h"

#include "ui/main/widgets/KVOverlayStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kArrowHeight = 8;
constexpr int kArrowHalfWidth = 9;
constexpr int kRadius = 6;
constexpr int kPadding = 8;
constexpr int kEdgeMargin = 12;
constexpr int kWidth = 320;

void NoFocus(QWidget* widget) {
    widget->setFocusPolicy(Qt::NoFocus);
}

} // namespace

KVTeachingTip::KVTeachingTip(QWidget* parent) : QFrame(parent) {
    NoFocus(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
    // The action button keeps the desktop's accent so it reads as the one thing to press.
    setStyleSheet(QStringLiteral(
        "QLabel, QCheckBox { color: white; }"
        "QPushButton#actionButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 4px; padding: 5px 14px; }"
        "QPushButton#actionButton:hover { background: palette(highlight); border: 1px solid white; }"
        "QToolButton#closeButton { color: white; border: none; padding: 2px 4px; }"
        "QToolButton#closeButton:hover { background: rgba(255, 255, 255, 40); border-radius: 4px; }"));

    m_Layout = new QVBoxLayout(this);
    m_Layout->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    m_Title = new QLabel(this);
    m_Title->setTextFormat(Qt::PlainText);
    m_Title->setWordWrap(true);
    QFont bold = m_Title->font();
    bold.setBold(true);
    m_Title->setFont(bold);
    header->addWidget(m_Title, 1, Qt::AlignTop);

    m_CloseButton = new QToolButton(this);
    m_CloseButton->setObjectName("closeButton");
    // Drawn as text: theme icons are made for light backgrounds, the tip is dark.
    m_CloseButton->setText(QString(QChar(0x2715)));
    m_CloseButton->setAutoRaise(true);
    m_CloseButton->setToolTip(tr("Close"));
    m_CloseButton->setAccessibleName(tr("Close"));
    NoFocus(m_CloseButton);
    header->addWidget(m_CloseButton, 0, Qt::AlignTop);
    m_Layout->addLayout(header);

    m_Subtitle = new QLabel(this);
    m_Subtitle->setTextFormat(Qt::PlainText);
    m_Subtitle->setWordWrap(true);
    m_Subtitle->hide();
    m_Layout->addWidget(m_Subtitle);

    m_ActionButton = new QPushButton(this);
    m_ActionButton->setObjectName("actionButton");
    NoFocus(m_ActionButton);
    m_ActionButton->hide();
    m_Layout->addWidget(m_ActionButton, 0, Qt::AlignRight);

    connect(m_CloseButton, &QToolButton::clicked, this, [this] { IsOpenSet(false); });
    connect(m_ActionButton, &QPushButton::clicked, this, &KVTeachingTip::ActionButtonClick);

    if (parent != nullptr)
        parent->installEventFilter(this);
    hide();
}

void KVTeachingTip::IsOpenSet(bool open) {
    if (open == m_IsOpen)
        return;
    m_IsOpen = open;
    if (open) {
        PrivatePlace();
        show();
        raise();
        return;
    }
    hide();
    emit Closing();
}

void KVTeachingTip::TargetSet(QWidget* target) {
    if (m_Target)
        m_Target->removeEventFilter(this);
    m_Target = target;
    if (target != nullptr)
        target->installEventFilter(this);
    if (m_IsOpen)
        PrivatePlace();
}

void KVTeachingTip::TitleSet(const QString& title) {
    m_Title->setText(title);
}

void KVTeachingTip::SubtitleSet(const QString& subtitle) {
    m_Subtitle->setText(subtitle);
    m_Subtitle->setVisible(!subtitle.isEmpty());
}

void KVTeachingTip::ActionButtonContentSet(const QString& text) {
    m_ActionButton->setText(text);
    m_ActionButton->setVisible(!text.isEmpty());
}

void KVTeachingTip::ContentSet(QWidget* content) {
    if (m_Content != nullptr)
        m_Content->deleteLater();
    m_Content = content;
    if (content == nullptr)
        return;
    content->setParent(this);
    // A switch inside a container would otherwise take focus when clicked.
    content->setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : content->findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    content->setPalette(palette());
    m_Layout->insertWidget(m_Layout->indexOf(m_ActionButton), content);
}

bool KVTeachingTip::eventFilter(QObject* watched, QEvent* event) {
    if (m_IsOpen && (watched == parentWidget() || watched == m_Target)) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Move)
            PrivatePlace();
    }
    return QFrame::eventFilter(watched, event);
}

void KVTeachingTip::PrivatePlace() {
    QWidget* parent = parentWidget();
    if (parent == nullptr)
        return;
    const int width = std::min(kWidth, std::max(160, parent->width() - 2 * kEdgeMargin));
    m_Layout->setContentsMargins(kPadding, kPadding + kArrowHeight, kPadding, kPadding);
    const int height = std::max(m_Layout->totalHeightForWidth(width), m_Layout->totalMinimumSize().height());

    QPoint point(parent->width() / 2, parent->height() - kEdgeMargin);
    int targetTop = point.y();
    int targetBottom = point.y();
    if (m_Target && parent->isAncestorOf(m_Target)) {
        const QRect r(m_Target->mapTo(parent, QPoint(0, 0)), m_Target->size());
        point = QPoint(r.center().x(), r.bottom());
        targetTop = r.top();
        targetBottom = r.bottom() + 1;
    }

    // Below the target when it fits, else above it.
    m_ArrowOnTop =
        targetBottom + height + kEdgeMargin <= parent->height() || targetTop - height < kEdgeMargin;
    const int top = m_ArrowOnTop ? targetBottom : targetTop - height;
    m_Layout->setContentsMargins(kPadding, kPadding + (m_ArrowOnTop ? kArrowHeight : 0), kPadding,
                                 kPadding + (m_ArrowOnTop ? 0 : kArrowHeight));
    const int maxLeft = std::max(kEdgeMargin, parent->width() - width - kEdgeMargin);
    const int left = std::clamp(point.x() - width / 2, std::min(kEdgeMargin, maxLeft), maxLeft);
    m_ArrowX = std::clamp(point.x() - left, kRadius + kArrowHalfWidth, width - kRadius - kArrowHalfWidth);
    setGeometry(left, std::max(0, top), width, height);
    update();
}

void KVTeachingTip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, m_ArrowOnTop ? kArrowHeight + 0.5 : 0.5, -0.5,
                                                m_ArrowOnTop ? -0.5 : -kArrowHeight - 0.5);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    QPainterPath arrow;
    if (m_ArrowOnTop) {
        arrow.moveTo(m_ArrowX - kArrowHalfWidth, body.top() + 1);
        arrow.lineTo(m_ArrowX, 0.5);
        arrow.lineTo(m_ArrowX + kArrowHalfWidth, body.top() + 1);
    } else {
        arrow.moveTo(m_ArrowX - kArrowHalfWidth, body.bottom() - 1);
        arrow.lineTo(m_ArrowX, height() - 0.5);
        arrow.lineTo(m_ArrowX + kArrowHalfWidth, body.bottom() - 1);
    }
    arrow.closeSubpath();
    path = path.united(arrow);
    painter.fillPath(path, KVOverlayPanelColor());
    painter.setPen(QPen(KVOverlayEdgeColor(), 1));
    painter.drawPath(path);
}
