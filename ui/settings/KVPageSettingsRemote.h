// The remote-control settings: how mouse and touch input reach the server, whether pen and keyboard do,
// and the key combination that ends remote control. The input choices are stored as they change; the
// combination is held until its update button checks and stores it.
#pragma once

#include "ui/settings/KVUiLabelledElement.h"

#include "ui_KVPageSettingsRemote.h"

#include <QWidget>

#include <memory>

class KVPageSettingsRemote_obj1_Bindings;
class KVTeachingTip;

class KVPageSettingsRemote : public QWidget {
    Q_OBJECT
    Q_PROPERTY(KVUiLabelledElementVector* MouseOutputItems READ MouseOutputItemsObject CONSTANT)
    Q_PROPERTY(KVUiLabelledElementVector* TouchOutputItems READ TouchOutputItemsObject CONSTANT)
    Q_PROPERTY(bool PenOutputEnabled READ PenOutputEnabled WRITE PenOutputEnabled)
    Q_PROPERTY(bool KeyboardOutputEnabled READ KeyboardOutputEnabled WRITE KeyboardOutputEnabled)
    Q_PROPERTY(bool CheckBoxRemoteControlEndKeyCombo_CtrlEnabled READ
                   CheckBoxRemoteControlEndKeyCombo_CtrlEnabled CONSTANT)
    Q_PROPERTY(bool CheckBoxRemoteControlEndKeyCombo_AltEnabled READ
                   CheckBoxRemoteControlEndKeyCombo_AltEnabled CONSTANT)
    Q_PROPERTY(bool CheckBoxRemoteControlEndKeyCombo_ShiftEnabled READ
                   CheckBoxRemoteControlEndKeyCombo_ShiftEnabled CONSTANT)
    Q_PROPERTY(
        QString TextBoxRemoteControlEndKeyCombo_Letter READ TextBoxRemoteControlEndKeyCombo_Letter CONSTANT)
    Q_PROPERTY(
        QString TextBlockRemoteControlEndKeyCombo_Text READ TextBlockRemoteControlEndKeyCombo_Text CONSTANT)
    Q_PROPERTY(
        QPushButton* buttonUpdateRemoteControlEndKeyCombo READ buttonUpdateRemoteControlEndKeyCombo CONSTANT)

public:
    explicit KVPageSettingsRemote(QWidget* parent = nullptr);
    ~KVPageSettingsRemote() override;

    const KVUiLabelledElementVectorPtr& MouseOutputItems() const { return m_MouseOutputItems; }
    const KVUiLabelledElementVectorPtr& TouchOutputItems() const { return m_TouchOutputItems; }

    // The item of the stored mode from the page's own list; the first item when the stored number is no
    // position of the list. A null item stores nothing.
    KVUiLabelledElementPtr MouseOutput() const;
    void MouseOutput(const KVUiLabelledElementPtr& item);
    KVUiLabelledElementPtr TouchOutput() const;
    void TouchOutput(const KVUiLabelledElementPtr& item);
    bool PenOutputEnabled() const;
    void PenOutputEnabled(bool value);
    bool KeyboardOutputEnabled() const;
    void KeyboardOutputEnabled(bool value);

    // The stored combination, as the controls show it when the page opens.
    bool CheckBoxRemoteControlEndKeyCombo_CtrlEnabled() const;
    bool CheckBoxRemoteControlEndKeyCombo_AltEnabled() const;
    bool CheckBoxRemoteControlEndKeyCombo_ShiftEnabled() const;
    QString TextBoxRemoteControlEndKeyCombo_Letter() const;
    QString TextBlockRemoteControlEndKeyCombo_Text() const;
    QPushButton* buttonUpdateRemoteControlEndKeyCombo() const {
        return ui.buttonUpdateRemoteControlEndKeyCombo;
    }

    // Keeps the letter box at one letter A to Z, upper case, measured against the stored letter: the new
    // letter typed beside it replaces it, anything else puts the stored letter back. Empty is allowed.
    void TextBoxEndKeyLetter_TextChanging();
    // Checks the combination (at least two parts, or the tip opens) and stores it.
    void UpdateEndKeyCombo_Click();

    const Ui::KVPageSettingsRemote& Elements() const { return ui; }
    KVTeachingTip* EndKeyComboTipGet() const { return m_EndKeyComboTip; }

private:
    KVUiLabelledElementVector* MouseOutputItemsObject() const { return m_MouseOutputItems.get(); }
    KVUiLabelledElementVector* TouchOutputItemsObject() const { return m_TouchOutputItems.get(); }

    void InitializeComponent();

    Ui::KVPageSettingsRemote ui;
    bool m_MarkupConnected = false;
    KVTeachingTip* m_EndKeyComboTip = nullptr;
    KVUiLabelledElementVectorPtr m_MouseOutputItems;
    KVUiLabelledElementVectorPtr m_TouchOutputItems;
    std::unique_ptr<KVPageSettingsRemote_obj1_Bindings> m_Bindings;
};
