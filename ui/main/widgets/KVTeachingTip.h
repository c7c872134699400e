// A small tip that points at a target element: title, text, optional content (a switch), an optional
// action button and a close button. Over the picture it is a dark translucent panel that never takes
// keyboard focus, so opening it leaves input where it was. On a page it hides what is under it and, while
// open, answers the keyboard: its controls follow its target in the Tab order, Enter and Space press them,
// Escape closes it, and so does a click outside it. It still never takes the focus by itself, and a window
// shows one such tip at a time. Either kind stays whole inside the part of its parent that can be seen.
#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>

#include <cstdint>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWindow;

enum KV_TIP_KIND : uint8_t {
    KV_TIP_OVERLAY, // over the picture
    KV_TIP_PAGE,    // on a settings page
};

class KVTeachingTip : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool IsOpen READ IsOpenGet WRITE IsOpenSet)

public:
    explicit KVTeachingTip(QWidget* parent = nullptr, KV_TIP_KIND kind = KV_TIP_OVERLAY);

    bool IsOpenGet() const { return m_IsOpen; }
    // Opening places the tip at its target; Closing is raised only when an open tip closes. A tip on a page
    // closes the window's other open page tip first. A tip on a page that the user answers (its action, its
    // close button, Escape) hands the focus to its target, where the user was. A click outside it (light
    // dismiss) closes it as its close button does, but the click goes on to what it hit, which takes the
    // focus as it would have; a click into its target leaves it open.
    void IsOpenSet(bool open);

    // The element the tip points at; a descendant of the tip's parent. Without one the tip sits at the
    // bottom centre of its parent. A tip on a page closes when the program hides or disables its target.
    void TargetSet(QWidget* target);
    QWidget* TargetGet() const { return m_Target; }

    void TitleSet(const QString& title);
    void SubtitleSet(const QString& subtitle);
    // An empty text hides the action button.
    void ActionButtonContentSet(const QString& text);
    // Extra content below the text (for instance a "don't show again" switch); the tip takes it over.
    void ContentSet(QWidget* content);

    QPushButton* ActionButtonGet() const { return m_ActionButton; }
    QToolButton* CloseButtonGet() const { return m_CloseButton; }

signals:
    void ActionButtonClick();
    void Closing();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PrivatePlace();
    // The part of the parent that its ancestors do not clip away (a scroll area's viewport), in the parent.
    QRect PrivateVisibleArea() const;
    // While open: the ancestors whose size or place changes what can be seen of the parent.
    void PrivateAncestorsWatch(bool watch);
    void PrivateOutsideClick(QWindow* pressed, QPoint global);
    // The action button, or a close without the action (the close button, Escape).
    void PrivateAnswered(bool action);
    // The target itself, or its nearest ancestor that Tab reaches (the list of a list row).
    QWidget* PrivateFocusAnchor() const;
    void PrivateTabOrderSet();
    void PrivateFocusPolicySet(QWidget* widget) const;

    const KV_TIP_KIND m_Kind;
    bool m_IsOpen = false;
    // The arrow is on the top edge when the tip sits below its target.
    bool m_ArrowOnTop = true;
    int m_ArrowX = 0;
    QPointer<QWidget> m_Target;
    QList<QPointer<QWidget>> m_Ancestors;
    // Sees the application's mouse presses while a page tip is open.
    QObject* m_OutsideClicks = nullptr;
    QVBoxLayout* m_Layout = nullptr;
    QLabel* m_Title = nullptr;
    QLabel* m_Subtitle = nullptr;
    QWidget* m_Content = nullptr;
    QPushButton* m_ActionButton = nullptr;
    QToolButton* m_CloseButton = nullptr;
};
