// A small tip that points at a target element: title, text, optional content (a switch), an optional
// action button and a close button, drawn as a dark translucent panel over the page. It never takes
// keyboard focus, so opening it over the picture leaves input where it was.
#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class KVTeachingTip : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool IsOpen READ IsOpenGet WRITE IsOpenSet)

public:
    explicit KVTeachingTip(QWidget* parent = nullptr);

    bool IsOpenGet() const { return m_IsOpen; }
    // Opening places the tip at its target; Closing is raised only when an open tip closes.
    void IsOpenSet(bool open);

    // The element the tip points at; a descendant of the tip's parent. Without one the tip sits at the
    // bottom centre of its parent.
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PrivatePlace();

    bool m_IsOpen = false;
    // The arrow is on the top edge when the tip sits below its target.
    bool m_ArrowOnTop = true;
    int m_ArrowX = 0;
    QPointer<QWidget> m_Target;
    QVBoxLayout* m_Layout = nullptr;
    QLabel* m_Title = nullptr;
    QLabel* m_Subtitle = nullptr;
    QWidget* m_Content = nullptr;
    QPushButton* m_ActionButton = nullptr;
    QToolButton* m_CloseButton = nullptr;
};
