// The display settings: which resolutions the next connect request offers (the screen's own size, a custom
// one, or both), keep-display-on and the three view gestures. Every change is stored at once; a width or
// height is checked first and refused, with a tip, when it is not a size this screen can show.
#pragma once

#include "ui/settings/KVFrame.h"
#include "ui/settings/KVSettingsInput.h"
#include "ui/settings/KVUiLabelledElement.h"

#include "ui_KVPageSettingsDisplay.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class KVPageSettingsDisplay_obj1_Bindings;
class KVTeachingTip;

struct KVResolutionPreset {
    uint32_t Width;
    uint32_t Height;
};

extern const std::array<KVResolutionPreset, 27> KVResolutionPresets;

class KVPageSettingsDisplay : public QWidget, public KVFramePage {
    Q_OBJECT
    Q_PROPERTY(KVUiLabelledElementVector* CustomResolutionItems READ CustomResolutionItemsObject CONSTANT)
    Q_PROPERTY(QLineEdit* textBoxCustomResolutionWidth READ textBoxCustomResolutionWidth CONSTANT)
    Q_PROPERTY(bool NativeResolutionEnabled READ NativeResolutionEnabled WRITE NativeResolutionEnabled)
    Q_PROPERTY(bool CustomResolutionEnabled READ CustomResolutionEnabled WRITE CustomResolutionEnabled)
    Q_PROPERTY(bool KeepDisplayOn READ KeepDisplayOn WRITE KeepDisplayOn)
    Q_PROPERTY(QString CustomResolutionWidth READ CustomResolutionWidth WRITE CustomResolutionWidth NOTIFY
                   PropertyChanged)
    Q_PROPERTY(QString CustomResolutionHeight READ CustomResolutionHeight WRITE CustomResolutionHeight NOTIFY
                   PropertyChanged)
    Q_PROPERTY(bool ViewTranslationEnabled READ ViewTranslationEnabled WRITE ViewTranslationEnabled)
    Q_PROPERTY(bool ViewRotationEnabled READ ViewRotationEnabled WRITE ViewRotationEnabled)
    Q_PROPERTY(bool ViewScaleEnabled READ ViewScaleEnabled WRITE ViewScaleEnabled)

public:
    explicit KVPageSettingsDisplay(QWidget* parent = nullptr);
    ~KVPageSettingsDisplay() override;

    // The positions in KVResolutionPresets of the sizes a screen of this size can show, its own size left
    // out (that one is the native resolution).
    static std::vector<uint32_t> PresetsFitting(uint32_t width, uint32_t height);

    const KVUiLabelledElementVectorPtr& CustomResolutionItems() const { return m_CustomResolutionItems; }
    QLineEdit* textBoxCustomResolutionWidth() const { return ui.textBoxCustomResolutionWidth; }

    // At least one of the two reads as on; each put also locks the switch of a resolution left alone.
    bool NativeResolutionEnabled() const;
    void NativeResolutionEnabled(bool value);
    bool CustomResolutionEnabled() const;
    void CustomResolutionEnabled(bool value);
    bool KeepDisplayOn() const;
    void KeepDisplayOn(bool value);
    // Decimal text. A put checks the text first: a valid value is stored and shown again as stored (0800
    // becomes 800); a wrong one is refused and, while the page is shown, explained by the error tip.
    QString CustomResolutionWidth() const;
    void CustomResolutionWidth(const QString& text);
    QString CustomResolutionHeight() const;
    void CustomResolutionHeight(const QString& text);
    bool ViewTranslationEnabled() const;
    void ViewTranslationEnabled(bool value);
    bool ViewRotationEnabled() const;
    void ViewRotationEnabled(bool value);
    bool ViewScaleEnabled() const;
    void ViewScaleEnabled(bool value);

    // KVFramePage. Leaving closes the tips.
    void OnNavigatedTo() override;
    void OnNavigatedFrom() override;

    const Ui::KVPageSettingsDisplay& Elements() const { return ui; }
    KVTeachingTip* ErrorTipGet() const { return m_ErrorTip; }
    KVTeachingTip* LowResolutionTipGet() const { return m_LowResolutionTip; }
    // Whether the box shows the error look.
    static bool ErrorLookGet(const QLineEdit* box);

signals:
    // After a valid width or height was stored, with its property name.
    void PropertyChanged(const QString& name);

protected:
    // Every focus loss of the width and height boxes writes their text back, changed or not.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KVUiLabelledElementVector* CustomResolutionItemsObject() const { return m_CustomResolutionItems.get(); }

    void InitializeComponent();
    void ResolutionSwitchesUpdate();
    // explain: a wrong value opens the error tip at its box.
    bool CustomResolutionValidate(bool width, const QString& text, bool explain, uint32_t& value);
    // Stores a valid width or height and shows it as stored; a wrong one is refused.
    bool PrivateResolutionPut(bool width, const QString& text, bool explain);
    // What the error box does with a box it lets go: its valid value stored, or the stored value shown.
    void PrivateSettle(QLineEdit* box);
    void ComboBoxCustomResolution_SelectionChanged(int row);
    void OnErrorTipActionButtonClick();
    void OnErrorTipClosing();
    // After a valid width or height was stored from that box: closes the tips it made untrue.
    void PrivateValueStored(QLineEdit* box);

    Ui::KVPageSettingsDisplay ui;
    bool m_MarkupConnected = false;
    KVTeachingTip* m_ErrorTip = nullptr;
    KVTeachingTip* m_LowResolutionTip = nullptr;
    KVUiLabelledElementVectorPtr m_CustomResolutionItems;
    bool m_PageLeft = false;
    KVSettingsErrorBox m_ErrorBox;
    std::unique_ptr<KVPageSettingsDisplay_obj1_Bindings> m_Bindings;
};
