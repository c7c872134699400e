// The status page: one line of connection status sent by the state machine's actions, a disconnect
// button, and, while the server's display is off, a double tap that starts remote control so that input
// reaches the server without a picture.
#pragma once

#include "core/uibridge/KVUiPage.h"
#include "engine/input/KVRemoteControl.h"
#include "ui/main/pages/KVRemoteControlledPage.h"

#include "ui_KVPageText.h"

#include <QPointF>
#include <QWidget>

#include <memory>

// Forward declarations are enough here, since the page holds these only as pointers.
class QCheckBox;
class QLabel;
class KVTeachingTip;
class KVPageText_obj1_Bindings;

// Navigation drives the shared remote-control life cycle, and the remote area's double tap drives
// its start.
class KVPageText : public QWidget, public KVUiPage, public KVRemoteControlledPage {
    Q_OBJECT
    Q_PROPERTY(double RemoteArea_TapX READ RemoteArea_TapX WRITE RemoteArea_TapXSet NOTIFY PropertyChanged)
    Q_PROPERTY(double RemoteArea_TapY READ RemoteArea_TapY WRITE RemoteArea_TapYSet NOTIFY PropertyChanged)

public:
    explicit KVPageText(QWidget* parent = nullptr);
    ~KVPageText() override;

    // The zero-size marker the start tip targets; it sits at the last accepted double tap.
    QLabel* dummyTextBlock() const { return m_DummyTextBlock; }
    // In the remote area's coordinates and 0 until the first accepted double tap. The setter emits
    // PropertyChanged only when the value changes.
    double RemoteArea_TapX() const { return m_TapX; }
    void RemoteArea_TapXSet(double value);
    double RemoteArea_TapY() const { return m_TapY; }
    void RemoteArea_TapYSet(double value);

    // KVUiPage
    QWidget* WidgetGet() override { return this; }
    void OnNavigatedTo() override;
    void OnNavigatedFrom() override;
    void HandleCallback(int32_t message, uint64_t wParam, int64_t lParam) override;

    // For tests: the page's remote control and its parts.
    KVRemoteControl& RemoteControlGet() { return m_RemoteControl; }
    const Ui::KVPageText& Elements() const { return ui; }
    KVTeachingTip* StartTipGet() const { return m_StartTip; }
    KVTeachingTip* StopTipGet() const { return m_StopTip; }
    QCheckBox* StartTipHideSwitchGet() const { return m_StartTipHide; }
    QCheckBox* StopTipHideSwitchGet() const { return m_StopTipHide; }

signals:
    // The name of the property that changed.
    void PropertyChanged(const QString& name);

protected:
    // These are reached only through the KVRemoteControlledPage callers, which check the state
    // first. This page's overrides set that state themselves.
    void PageActivate() override;
    void PageDeactivate() override;
    void RemoteControlStartEnable() override;
    void RemoteControlStartDisable() override;
    void RemoteControlStart() override;
    // The reason is ignored by this page.
    void RemoteControlStop(uint32_t reason) override;
    void RemoteControlStopSilent() override;

private:
    void InitializeComponent();
    void Connect();

    void OnRemoteAreaDoubleTapped(QPointF position);
    void OnStartTipActionButtonClick();
    void OnRemoteControlEnded();
    void OnStartTipClosing();
    void OnStopTipClosing();
    void OnDisconnectClick();
    void OnOverlayPointerEntered();
    void OnOverlayPointerExited();

    Ui::KVPageText ui;
    // Set at the end of InitializeComponent, so the widgets are never built twice.
    bool m_MarkupConnected = false;
    QLabel* m_DummyTextBlock = nullptr;
    KVTeachingTip* m_StartTip = nullptr;
    KVTeachingTip* m_StopTip = nullptr;
    QCheckBox* m_StartTipHide = nullptr;
    QCheckBox* m_StopTipHide = nullptr;
    std::unique_ptr<KVPageText_obj1_Bindings> m_Bindings;
    // Empty while the double tap is not connected. RemoteControlStartEnable connects only when it
    // is empty.
    QMetaObject::Connection m_DoubleTapToken;
    // Its end callback is subscribed in the constructor and unsubscribed in the destructor.
    KVRemoteControl m_RemoteControl;
    double m_TapX = 0;
    double m_TapY = 0;
};
