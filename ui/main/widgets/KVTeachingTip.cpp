#include "ui/main/widgets/KVTeachingTip.h"

#include "ui/main/widgets/KVOverlayStyle.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr int kArrowHeight = 8;
constexpr int kArrowHalfWidth = 9;
constexpr int kRadius = 6;
constexpr int kPadding = 8;
constexpr int kEdgeMargin = 12;
constexpr int kWidth = 320;

// Passes on the mouse presses that reach the application's windows, and lets them go on. A window has a
// press before any of its widgets: before the focus moves to the widget hit.
class KVWindowPressWatch : public QObject {
public:
    KVWindowPressWatch(QObject* parent, std::function<void(QWindow*, QPoint)> pressed)
        : QObject(parent), m_Pressed(std::move(pressed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWindowType())
            m_Pressed(static_cast<QWindow*>(watched),
                      static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return false;
    }

private:
    std::function<void(QWindow*, QPoint)> m_Pressed;
};

} // namespace

KVTeachingTip::KVTeachingTip(QWidget* parent, KV_TIP_KIND kind) : QFrame(parent), m_Kind(kind) {
    // The tip itself is never a stop: on a page Tab reaches its controls only.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
    // The action button keeps the desktop's accent so it reads as the one thing to press. Every control
    // keeps a frame of the same width, drawn white when it has the keyboard focus, so nothing moves.
    setStyleSheet(QStringLiteral(
        "QLabel { color: white; }"
        "QCheckBox { color: white; border: 1px solid transparent; border-radius: 4px; padding: 2px; }"
        "QCheckBox:focus { border-color: white; }"
        "QPushButton#actionButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: 1px solid palette(highlight); border-radius: 4px; padding: 4px 13px; }"
        "QPushButton#actionButton:hover { border-color: white; }"
        "QPushButton#actionButton:focus { border: 2px solid white; padding: 3px 12px; }"
        "QToolButton#closeButton { color: white; border: 1px solid transparent; border-radius: 4px;"
        " padding: 1px 3px; }"
        "QToolButton#closeButton:hover { background: rgba(255, 255, 255, 40); }"
        "QToolButton#closeButton:focus { border-color: white; }"));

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
    PrivateFocusPolicySet(m_CloseButton);
    header->addWidget(m_CloseButton, 0, Qt::AlignTop);
    m_Layout->addLayout(header);

    m_Subtitle = new QLabel(this);
    m_Subtitle->setTextFormat(Qt::PlainText);
    m_Subtitle->setWordWrap(true);
    m_Subtitle->hide();
    m_Layout->addWidget(m_Subtitle);

    m_ActionButton = new QPushButton(this);
    m_ActionButton->setObjectName("actionButton");
    PrivateFocusPolicySet(m_ActionButton);
    m_ActionButton->hide();
    m_Layout->addWidget(m_ActionButton, 0, Qt::AlignRight);

    connect(m_CloseButton, &QToolButton::clicked, this, [this] { PrivateAnswered(false); });
    connect(m_ActionButton, &QPushButton::clicked, this, [this] { PrivateAnswered(true); });
    if (m_Kind == KV_TIP_PAGE)
        m_OutsideClicks = new KVWindowPressWatch(
            this, [this](QWindow* pressed, QPoint global) { PrivateOutsideClick(pressed, global); });

    if (parent != nullptr)
        parent->installEventFilter(this);
    hide();
}

void KVTeachingTip::IsOpenSet(bool open) {
    if (open == m_IsOpen)
        return;
    if (open && m_Kind == KV_TIP_PAGE) {
        if (QWidget* top = window(); top != this) {
            // Held weakly: a Closing handler may delete tips still to come (a sub-page it navigates away).
            QList<QPointer<KVTeachingTip>> others;
            for (KVTeachingTip* other : top->findChildren<KVTeachingTip*>())
                others.append(other);
            for (const QPointer<KVTeachingTip>& other : others)
                if (other && other != this && other->m_Kind == KV_TIP_PAGE)
                    other->IsOpenSet(false);
        }
    }
    m_IsOpen = open;
    PrivateAncestorsWatch(open);
    if (m_OutsideClicks != nullptr) {
        if (open)
            qApp->installEventFilter(m_OutsideClicks);
        else
            qApp->removeEventFilter(m_OutsideClicks);
    }
    if (open) {
        if (m_Kind == KV_TIP_PAGE)
            PrivateTabOrderSet();
        // A target scrolled out of sight first comes into it: the tip points at what the user can see.
        for (QWidget* w = m_Target ? m_Target->parentWidget() : nullptr; w != nullptr;
             w = w->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(m_Target);
                break;
            }
        }
        PrivatePlace();
        show();
        raise();
        return;
    }
    // A focus inside goes on to whatever follows the tip in the Tab order, where the user was heading.
    hide();
    emit Closing();
}

void KVTeachingTip::PrivateAncestorsWatch(bool watch) {
    for (const QPointer<QWidget>& ancestor : std::as_const(m_Ancestors))
        if (ancestor)
            ancestor->removeEventFilter(this);
    m_Ancestors.clear();
    if (!watch || parentWidget() == nullptr)
        return;
    for (QWidget* w = parentWidget(); !w->isWindow() && w->parentWidget() != nullptr;) {
        w = w->parentWidget();
        w->installEventFilter(this);
        m_Ancestors.append(w);
    }
}

void KVTeachingTip::PrivateOutsideClick(QWindow* pressed, QPoint global) {
    if (!m_IsOpen || !isVisible() || pressed != window()->windowHandle())
        return;
    const auto hits = [global](const QWidget* w) {
        return w != nullptr && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(global);
    };
    // A click into the target is the user mending what the tip is about.
    if (hits(this) || hits(m_Target))
        return;
    IsOpenSet(false);
}

void KVTeachingTip::PrivateAnswered(bool action) {
    const QPointer<QWidget> anchor = m_Kind == KV_TIP_PAGE ? PrivateFocusAnchor() : nullptr;
    // Answered from the keyboard: straight back, before the tip's controls go.
    QWidget* focus = QApplication::focusWidget();
    if (anchor && focus != nullptr && isAncestorOf(focus))
        anchor->setFocus(Qt::OtherFocusReason);
    if (action)
        emit ActionButtonClick();
    else
        IsOpenSet(false);
    if (anchor)
        anchor->setFocus(Qt::OtherFocusReason);
}

QWidget* KVTeachingTip::PrivateFocusAnchor() const {
    for (QWidget* w = m_Target; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if ((w->focusPolicy() & Qt::TabFocus) != 0)
            return w;
    }
    return nullptr;
}

void KVTeachingTip::PrivateTabOrderSet() {
    QWidget* previous = PrivateFocusAnchor();
    if (previous == nullptr)
        return;
    // In reading order, right after the target: the close button on the title line, the content, the action.
    QList<QWidget*> controls{m_CloseButton};
    if (m_Content != nullptr) {
        controls.append(m_Content);
        controls.append(m_Content->findChildren<QWidget*>());
    }
    controls.append(m_ActionButton);
    for (QWidget* control : controls) {
        if ((control->focusPolicy() & Qt::TabFocus) == 0)
            continue;
        QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

void KVTeachingTip::PrivateFocusPolicySet(QWidget* widget) const {
    if (m_Kind == KV_TIP_OVERLAY)
        widget->setFocusPolicy(Qt::NoFocus);
    // A click leaves the focus where the user was; Tab reaches the control.
    else if (widget->focusPolicy() != Qt::NoFocus)
        widget->setFocusPolicy(Qt::TabFocus);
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
    PrivateFocusPolicySet(content);
    for (QWidget* child : content->findChildren<QWidget*>())
        PrivateFocusPolicySet(child);
    content->setPalette(palette());
    // A lone switch at its own width, so its focus frame hugs it.
    const Qt::Alignment alignment =
        qobject_cast<QAbstractButton*>(content) != nullptr ? Qt::AlignLeft : Qt::Alignment();
    m_Layout->insertWidget(m_Layout->indexOf(m_ActionButton), content, 0, alignment);
}

void KVTeachingTip::keyPressEvent(QKeyEvent* event) {
    // The buttons take Space themselves; Enter presses them too, as it does in a dialog.
    const int key = event->key();
    if (m_Kind == KV_TIP_PAGE && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (button != nullptr && isAncestorOf(button)) {
            button->click();
            return;
        }
    }
    QFrame::keyPressEvent(event);
}

bool KVTeachingTip::eventFilter(QObject* watched, QEvent* event) {
    if (!m_IsOpen)
        return QFrame::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (watched != parentWidget() && watched != m_Target) {
        // An ancestor: what can be seen of the parent may have changed.
        if (type == QEvent::Resize || type == QEvent::Move)
            PrivatePlace();
        return QFrame::eventFilter(watched, event);
    }
    if (type == QEvent::Resize || type == QEvent::Move)
        PrivatePlace();
    if (m_Kind != KV_TIP_PAGE)
        return QFrame::eventFilter(watched, event);
    // Escape from anywhere on the page that did not take it: the tip and the page's own controls.
    if (type == QEvent::KeyPress && watched == parentWidget() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        PrivateAnswered(false);
        return true;
    }
    // A target the user can no longer see or use has nothing left to point at. A spontaneous hide is the
    // window being minimised, which leaves the page as it was.
    if (watched == m_Target && !event->spontaneous() &&
        ((type == QEvent::Hide && !m_Target->isVisibleTo(parentWidget())) ||
         (type == QEvent::EnabledChange && !m_Target->isEnabled())))
        IsOpenSet(false);
    return QFrame::eventFilter(watched, event);
}

void KVTeachingTip::PrivatePlace() {
    QWidget* parent = parentWidget();
    if (parent == nullptr)
        return;
    const QRect area = PrivateVisibleArea();
    m_Layout->setContentsMargins(kPadding, kPadding + kArrowHeight, kPadding, kPadding);
    // Never narrower than its buttons, which would lose their ends.
    const int width =
        std::max(std::min(kWidth, area.width() - 2 * kEdgeMargin), m_Layout->totalMinimumSize().width());
    const int height = std::max(m_Layout->totalHeightForWidth(width), m_Layout->totalMinimumSize().height());

    QPoint point(area.center().x(), area.bottom() + 1 - kEdgeMargin);
    int targetTop = point.y();
    int targetBottom = point.y();
    if (m_Target && parent->isAncestorOf(m_Target)) {
        const QRect r(m_Target->mapTo(parent, QPoint(0, 0)), m_Target->size());
        point = QPoint(r.center().x(), r.bottom());
        targetTop = r.top();
        targetBottom = r.bottom() + 1;
    }

    // Below the target when it fits, else above it, else where there is more room.
    const int roomBelow = area.bottom() + 1 - kEdgeMargin - targetBottom;
    const int roomAbove = targetTop - area.top() - kEdgeMargin;
    m_ArrowOnTop = height <= roomBelow || (height > roomAbove && roomBelow >= roomAbove);
    const int maxTop = std::max(area.top(), area.bottom() + 1 - height);
    const int top = std::clamp(m_ArrowOnTop ? targetBottom : targetTop - height, area.top(), maxTop);
    m_Layout->setContentsMargins(kPadding, kPadding + (m_ArrowOnTop ? kArrowHeight : 0), kPadding,
                                 kPadding + (m_ArrowOnTop ? 0 : kArrowHeight));
    const int minLeft = area.left() + kEdgeMargin;
    const int maxLeft = std::max(minLeft, area.right() + 1 - width - kEdgeMargin);
    const int left = std::clamp(point.x() - width / 2, minLeft, maxLeft);
    m_ArrowX = std::clamp(point.x() - left, kRadius + kArrowHalfWidth, width - kRadius - kArrowHalfWidth);
    setGeometry(left, top, width, height);
    update();
}

QRect KVTeachingTip::PrivateVisibleArea() const {
    QWidget* parent = parentWidget();
    QRect area = parent->rect();
    for (QWidget* w = parent; !w->isWindow() && w->parentWidget() != nullptr;) {
        w = w->parentWidget();
        area &= QRect(parent->mapFrom(w, QPoint(0, 0)), w->size());
    }
    // A parent scrolled wholly out of sight: its own rectangle, as before it had ancestors.
    return area.isEmpty() ? parent->rect() : area;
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
    // On a page, text under a see-through tip would show through its own.
    QColor fill = KVOverlayPanelColor();
    if (m_Kind == KV_TIP_PAGE)
        fill.setAlpha(255);
    painter.fillPath(path, fill);
    painter.setPen(QPen(KVOverlayEdgeColor(), 1));
    painter.drawPath(path);
}
