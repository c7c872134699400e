// The page that shows the server's screen. It owns the display engine of a connection: the renderer
// drawing into the page's panel, the frame-buffer processor on a thread of its own (started on each visit,
// joined on each leave), the local view gestures, remote-control mode, Alt+Enter for full screen, the
// statistics panel and the request that keeps the screen on. A toolbar over the picture drops down at the
// top edge or on a one-finger tap, and goes when the pointer leaves the window. UI thread only.
#pragma once

#include "core/threads/JXThreadTaskLoop.h"
#include "core/uibridge/KVUiPage.h"
#include "engine/frames/KVTaskLoopedFrameBufferProcessor.h"
#include "engine/input/KVKeyComboDetector.h"
#include "engine/input/KVPointerEventArgs.h"
#include "engine/input/KVRemoteControl.h"
#include "engine/input/KVScreenController.h"
#include "ui/main/pages/KVRemoteControlledPage.h"
#include "ui/main/viewmodels/KVViewModelStatistics.h"

#include "ui_KVPageDisplay.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class JXRendererD3DBase;
class KVApplicationView;
class KVClickSeries;
class KVDisplayRequest;
class KVPageDisplay_obj1_Bindings;
class KVTeachingTip;
class QCheckBox;
class QLabel;
class QMenu;

class KVPageDisplay : public QWidget, public KVUiPage, public KVRemoteControlledPage {
    Q_OBJECT
    Q_PROPERTY(KVViewModelStatistics* Statistics READ Statistics CONSTANT)
    Q_PROPERTY(bool IsFullScreen READ IsFullScreen WRITE IsFullScreenSet NOTIFY PropertyChanged)
    Q_PROPERTY(bool KeyboardOutputEnabled READ KeyboardOutputEnabled WRITE KeyboardOutputEnabledSet)
    Q_PROPERTY(bool PenOutputEnabled READ PenOutputEnabled WRITE PenOutputEnabledSet)
    Q_PROPERTY(bool AudioOutputEnabled READ AudioOutputEnabled WRITE AudioOutputEnabledSet)
    Q_PROPERTY(bool AudioSupported READ AudioSupported WRITE AudioSupportedSet NOTIFY PropertyChanged)
    Q_PROPERTY(double SwapChain_TapX READ SwapChain_TapX WRITE SwapChain_TapXSet NOTIFY PropertyChanged)
    Q_PROPERTY(double SwapChain_TapY READ SwapChain_TapY WRITE SwapChain_TapYSet NOTIFY PropertyChanged)

public:
    // The real renderer on the page's panel.
    explicit KVPageDisplay(QWidget* parent = nullptr);
    // Tests: another renderer (it is initialised with the panel like the real one).
    KVPageDisplay(std::shared_ptr<JXRendererD3DBase> renderer, QWidget* parent);
    ~KVPageDisplay() override;

    // The bindable members.
    KVViewModelStatistics* Statistics() const { return m_Statistics; }
    QLabel* dummyTextBlock() const;
    bool IsFullScreen() const;
    void IsFullScreenSet(bool value);
    bool KeyboardOutputEnabled() const;
    void KeyboardOutputEnabledSet(bool value);
    bool PenOutputEnabled() const;
    void PenOutputEnabledSet(bool value);
    bool AudioOutputEnabled() const;
    void AudioOutputEnabledSet(bool value);
    // Whether the connected server offers audio, from the connect page's server list.
    bool AudioSupported() const;
    void AudioSupportedSet(bool value) { (void)value; }
    double SwapChain_TapX() const { return m_TapX; }
    void SwapChain_TapXSet(double value);
    double SwapChain_TapY() const { return m_TapY; }
    void SwapChain_TapYSet(double value);

    // KVUiPage
    QWidget* WidgetGet() override { return this; }
    void OnNavigatedTo() override;
    void OnNavigatedFrom() override;
    void HandleCallback(int32_t message, uint64_t wParam, int64_t lParam) override;

    // Tests: the page's parts and seams.
    const Ui::KVPageDisplay& Elements() const { return ui; }
    KVTeachingTip* StartTipGet() const { return m_StartTip; }
    KVTeachingTip* StopTipGet() const { return m_StopTip; }
    QCheckBox* StartTipHideSwitchGet() const { return m_StartTipHide; }
    QCheckBox* StopTipHideSwitchGet() const { return m_StopTipHide; }
    QLabel* RemoteControlHintGet() const { return m_RemoteControlHint; }
    QMenu* TouchOutputMenuGet() const { return m_TouchOutputMenu; }
    QMenu* MouseOutputMenuGet() const { return m_MouseOutputMenu; }
    bool ToolbarShownGet() const { return m_ToolbarShown; }
    KVRemoteControl& RemoteControlGet() { return m_RemoteControl; }
    KVScreenController& ScreenControllerGet() { return m_ScreenController; }
    KVTaskLoopedFrameBufferProcessor& ProcessorGet() { return m_Processor; }
    JXThreadTaskLoop& ProcessorThreadGet() { return m_ThreadTaskLoopedFrameBufferProcessor; }
    void ApplicationViewSet(std::unique_ptr<KVApplicationView> view);
    void DisplayRequestSet(std::unique_ptr<KVDisplayRequest> request);
    void StatisticsSourcesSet(const KVStatisticsSources& sources) { m_StatisticsSources = sources; }

    // The glyph texts of the input modes 0 to 2; empty for another value.
    static QString TouchOutputGlyph(uint8_t mode);
    static QString MouseOutputGlyph(uint8_t mode);

signals:
    // The name of the property that changed.
    void PropertyChanged(const QString& name);
    // Posted after each entry, in this order (the page's Loading and Loaded).
    void Loading();

protected:
    // The pointer left the page, which fills the window: the toolbar it opened goes.
    void leaveEvent(QEvent* event) override;

    // KVRemoteControlledPage
    void PageActivate() override;
    void PageDeactivate() override;
    void RemoteControlStartEnable() override;
    void RemoteControlStartDisable() override;
    void RemoteControlStart() override;
    void RemoteControlStop(uint32_t reason) override;
    void RemoteControlStopSilent() override;

private:
    void InitializeComponent();
    void Connect();

    void OnPanelLoaded();
    void OnPanelSizeChanged(QSizeF size);
    void OnPanelCompositionScaleChanged();
    void OnAcceleratorKey(uint32_t eventType, uint16_t virtualKey);
    void OnWindowDeactivated();
    void PrivateKeyHubRelease();
    void PrivateScreenControllerEnable(bool on);
    void OnPanelPointerMoved(KVPointerEventArgs& args);
    void OnPanelTapped(KVPointerEventArgs& args);
    void OnOneFingerTap(const KVTappedEventArgs& args);
    void OnThreeFingerTap(const KVTappedEventArgs& args);
    // position: in the panel's coordinates.
    void PrivateRemoteControlStartRequest(QPointF position);
    void OnStartTipActionButtonClick();
    void OnStartTipClosing();
    void OnStopTipClosing();
    void OnRemoteControlEnded();

    // The toolbar and its menus.
    void PrivateSettingsApply();
    void PrivateToolbarShow(bool show);
    // Hides the toolbar once the pointer is outside the page and no menu is open.
    void PrivateToolbarHideIfLeft();
    void PrivateFullScreenModeSet(bool on);
    void PrivateStatisticsShow(bool show);
    void OnFullScreenKeyCombo();
    void OnFullScreenClick();
    void OnStatisticsClick();
    void OnViewResetClick();
    void OnDisconnectClick();
    void OnTouchOutputMenuClick(uint8_t mode);
    void OnMouseOutputMenuClick(uint8_t mode);
    void PrivateTouchOutputShow(uint8_t mode);
    void PrivateMouseOutputShow(uint8_t mode);
    // The display link's server address in host order (0 without one).
    static uint32_t ServerAddressGet();

    Ui::KVPageDisplay ui;
    bool m_MarkupConnected = false;
    std::unique_ptr<KVPageDisplay_obj1_Bindings> m_Bindings;
    KVTeachingTip* m_StartTip = nullptr;
    KVTeachingTip* m_StopTip = nullptr;
    QCheckBox* m_StartTipHide = nullptr;
    QCheckBox* m_StopTipHide = nullptr;
    QLabel* m_RemoteControlHint = nullptr;
    QMenu* m_TouchOutputMenu = nullptr;
    QMenu* m_MouseOutputMenu = nullptr;

    QMetaObject::Connection m_SizeChangedToken;
    QMetaObject::Connection m_ScaleChangedToken;
    KVScreenController m_ScreenController;
    KVViewModelStatistics* m_Statistics = nullptr;
    KVStatisticsSources m_StatisticsSources;
    JXThreadTaskLoop m_ThreadTaskLoopedFrameBufferProcessor;
    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    KVTaskLoopedFrameBufferProcessor m_Processor;
    KVRemoteControl m_RemoteControl;
    uint64_t m_AcceleratorKeyToken = 0;
    uint64_t m_WindowDeactivatedToken = 0;
    QPointer<QObject> m_AcceleratorKeyHub;
    bool m_ToolbarShown = false;
    // The click series that brought the page up lands on the picture as no tap.
    KVClickSeries* m_ClickSeries = nullptr;
    double m_TapX = 0;
    double m_TapY = 0;
    std::shared_ptr<KVKeyComboDetector> m_FullScreenKeyCombo;
    // Pressed, moved, released, wheel changed, canceled, capture lost, tapped.
    std::array<uint64_t, 7> m_PointerTokens{};
    std::unique_ptr<KVDisplayRequest> m_DisplayRequest;
    bool m_DisplayRequested = false;
    std::unique_ptr<KVApplicationView> m_ApplicationView;
    // Between OnNavigatedTo and OnNavigatedFrom.
    bool m_NavigatedIn = false;
    uint64_t m_Visit = 0;
    // The visit the start tip was last opened in; its action belongs to that visit only.
    uint64_t m_StartTipVisit = 0;
};
