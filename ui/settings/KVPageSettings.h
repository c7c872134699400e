// The settings page: a list of six entries beside a sub-frame. Five entries show their sub-page; the
// sixth resets every setting when activated, behind a warning tip that can be switched off. The list's
// selection and the heading always name the sub-page shown. Leaving the page from the connection entry
// turns auto-connect off, with a message, when its stored target cannot work. The back button returns to
// the page the settings were opened from.
#pragma once

#include "core/uibridge/KVUiPage.h"
#include "ui/settings/KVNavigationList.h"
#include "ui/settings/KVUiLabelledElement.h"

#include "ui_KVPageSettings.h"

#include <QListView>
#include <QWidget>

#include <cstdint>
#include <memory>

class KVPageSettings_obj1_Bindings;
class KVTeachingTip;
class KVUiLabelledElementModel;
class QCheckBox;

// The entries by their hidden index.
enum KV_SETTINGS_ENTRY : uint32_t {
    KV_SETTINGS_ENTRY_COMPRESSION = 0,
    KV_SETTINGS_ENTRY_DISPLAY = 1,
    KV_SETTINGS_ENTRY_AUDIO = 2,
    KV_SETTINGS_ENTRY_REMOTE = 3,
    KV_SETTINGS_ENTRY_CONNECTION = 4,
    KV_SETTINGS_ENTRY_RESET = 5,
};

class KVPageSettings : public QWidget, public KVUiPage {
    Q_OBJECT
    Q_PROPERTY(KVNavigationList* NavigationList READ NavigationList CONSTANT)
    Q_PROPERTY(KVUiLabelledElementVector* Items READ ItemsObject CONSTANT)

public:
    explicit KVPageSettings(QWidget* parent = nullptr);
    ~KVPageSettings() override;

    KVNavigationList* NavigationList() const { return ui.NavigationList; }
    const KVUiLabelledElementVectorPtr& Items() const { return m_Items; }

    // KVUiPage. Entering selects "Compression" and shows its sub-page, whatever was selected before.
    QWidget* WidgetGet() override { return this; }
    void OnNavigatedTo() override;
    // Commits what the sub-page still holds (a focused box writes back as it loses focus), closes the
    // reset tip, then checks the auto-connect settings.
    void OnNavigatedFrom() override;
    // Leaves the sub-page, then commits what it still holds, quietly: once left it opens no tip and raises
    // no message. The auto-connect check and its message are for a user leaving the page, not for the
    // program closing.
    void OnClosing() override;

    const Ui::KVPageSettings& Elements() const { return ui; }
    KVTeachingTip* ResetTipGet() const { return m_ResetTip; }
    QCheckBox* ResetTipSwitchGet() const { return m_ResetTipSwitch; }
    uint32_t SelectedIndexGet() const { return m_SelectedIndex; }

private:
    KVUiLabelledElementVector* ItemsObject() const { return m_Items.get(); }

    void InitializeComponent();
    void Connect();

    void OnNavigationSelectionChanged(const QModelIndex& current, const QModelIndex& previous);
    // A click, Enter or Space on the reset entry.
    void OnResetActivated(const QModelIndex& entry);
    void OnResetTipAction();
    void OnResetTipClosing();
    void ValidateAutoConnectOnLeave();
    // The box of the sub-page that has the focus, or had it when the window lost it, writes its value back
    // as it is left.
    void PrivateFocusCommit();
    void OnBackClick();

    // Selects the item (the first entry for none); the selection handler does the rest.
    void PrivateSelect(const KVUiLabelledElementPtr& item);
    void PrivateResetTipOpen(const QModelIndex& entry);
    void PrivateReset(bool hideWarning);

    Ui::KVPageSettings ui;
    bool m_MarkupConnected = false;
    std::unique_ptr<KVPageSettings_obj1_Bindings> m_Bindings;
    KVTeachingTip* m_ResetTip = nullptr;
    QCheckBox* m_ResetTipSwitch = nullptr;
    // Where the tip points: the reset entry's row, which is no widget of its own.
    QWidget* m_ResetTipTarget = nullptr;
    KVUiLabelledElementVectorPtr m_Items;
    KVUiLabelledElementModel* m_ItemsModel = nullptr;
    // The entry shown; selected again when the reset ends.
    KVUiLabelledElementPtr m_PreviousItem;
    // The hidden index of the entry shown.
    uint32_t m_SelectedIndex = 0;
    // While entering: the selection moves to the first entry without building a sub-page of its own.
    bool m_Entering = false;
};
