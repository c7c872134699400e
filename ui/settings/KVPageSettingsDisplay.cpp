/*
 * Display settings page: native or custom resolution, custom width and height boxes, a list of
 * preset sizes smaller than the screen, and switches for keeping the display on and for view
 * gestures. The switches read the store once and write each toggle at once. Width and height are
 * validated against 320x240, the current screen size and evenness when a box loses focus or a
 * preset is picked. A refusal opens an error tip with a suggested value, or, for the error box's
 * callback, silently restores the stored value. PropertyChanged carries stored values back into
 * the boxes.
 */
#include "ui/settings/KVPageSettingsDisplay.h"

#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiScreen.h"
#include "core/util/KVUtilText.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVSettingsInput.h"
#include "ui/settings/KVUiLabelledElementModel.h"

#include <QFocusEvent>

// Ordered by width, then height. The smallest is 320x240, matching the minimums below, and every
// value is even, as validation requires. A list item's index is a position in this array.
const std::array<KVResolutionPreset, 27> KVResolutionPresets = {{
    {320, 240},   {640, 480},   {800, 600},   {1024, 600},  {1024, 768},  {1152, 864},  {1280, 720},
    {1280, 768},  {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},  {1366, 768},  {1400, 1050},
    {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2048, 1152},
    {2560, 1440}, {2560, 1600}, {2560, 1920}, {2560, 2048}, {3840, 2160}, {4096, 2160},
}};

namespace {

// The smallest width and height accepted, and the size at which the low-resolution tip opens.
constexpr uint32_t kMinWidth = 320;
constexpr uint32_t kMinHeight = 240;

QString ResolutionText(uint32_t width, uint32_t height) {
    return QString::fromStdString(KVUtilResolutionText(width, height));
}

// Read afresh on every use: the window may have moved to another screen. No screen: nothing fits.
KVResolutionPreset NativeSize() {
    KVResolutionPreset size{0, 0};
    // On failure, whatever the call left in size is replaced with 0x0.
    if (!KVUiScreenRawSizeGet(size.Width, size.Height))
        size = {0, 0};
    return size;
}

} // namespace

// Every control shows the page's value once; only then are the write-backs connected, so opening the page
// stores nothing. Afterwards a stored width or height is shown again as stored.
class KVPageSettingsDisplay_obj1_Bindings {
public:
    KVPageSettingsDisplay_obj1_Bindings(KVPageSettingsDisplay* page, const Ui::KVPageSettingsDisplay& ui) {
        // The member-pointer field types pick the const getter and the bool setter among the
        // overloads of the same name.
        const struct {
            QCheckBox* control;
            bool (KVPageSettingsDisplay::*get)() const;
            void (KVPageSettingsDisplay::*put)(bool);
        } switches[] = {
            {ui.toggleSwitchNativeResolution, &KVPageSettingsDisplay::NativeResolutionEnabled,
             &KVPageSettingsDisplay::NativeResolutionEnabled},
            {ui.toggleSwitchCustomResolution, &KVPageSettingsDisplay::CustomResolutionEnabled,
             &KVPageSettingsDisplay::CustomResolutionEnabled},
            {ui.toggleSwitchKeepDisplayOn, &KVPageSettingsDisplay::KeepDisplayOn,
             &KVPageSettingsDisplay::KeepDisplayOn},
            {ui.toggleSwitchViewTranslation, &KVPageSettingsDisplay::ViewTranslationEnabled,
             &KVPageSettingsDisplay::ViewTranslationEnabled},
            {ui.toggleSwitchViewRotation, &KVPageSettingsDisplay::ViewRotationEnabled,
             &KVPageSettingsDisplay::ViewRotationEnabled},
            {ui.toggleSwitchViewScale, &KVPageSettingsDisplay::ViewScaleEnabled,
             &KVPageSettingsDisplay::ViewScaleEnabled},
        };
        // Set before toggled is connected, so showing the stored states writes nothing back.
        for (const auto& s : switches)
            s.control->setChecked((page->*s.get)());
        QLineEdit* width = ui.textBoxCustomResolutionWidth;
        QLineEdit* height = ui.textBoxCustomResolutionHeight;
        width->setText(page->CustomResolutionWidth());
        height->setText(page->CustomResolutionHeight());
        KVUiLabelledComboBind(ui.comboBoxCustomResolution, page->CustomResolutionItems(), nullptr);

        for (const auto& s : switches) {
            // Each handler captures its own setter by value, so every switch writes only its own
            // setting.
            QObject::connect(s.control, &QCheckBox::toggled, page,
                             [page, put = s.put](bool on) { (page->*put)(on); });
        }
        width->installEventFilter(page);
        height->installEventFilter(page);
        // An empty name refreshes both boxes, a property name only its box. Example: "0640" is
        // stored as 640 and then shown back as "640", since the text comes from QString::number on
        // the stored value.
        QObject::connect(page, &KVPageSettingsDisplay::PropertyChanged, page,
                         [page, width, height](const QString& name) {
                             if (name.isEmpty() || name == QLatin1String("CustomResolutionWidth"))
                                 width->setText(page->CustomResolutionWidth());
                             if (name.isEmpty() || name == QLatin1String("CustomResolutionHeight"))
                                 height->setText(page->CustomResolutionHeight());
                         });
    }
};

KVPageSettingsDisplay::KVPageSettingsDisplay(QWidget* parent)
    : QWidget(parent), m_ErrorBox([this](QLineEdit* box) { PrivateSettle(box); }) {
    InitializeComponent();
    // Read once: the switch caption and the preset list reflect the screen at build time, while
    // validation rereads the size each time.
    const KVResolutionPreset native = NativeSize();
    ui.toggleSwitchNativeResolution->setText(QStringLiteral("Native resolution") + QStringLiteral(" [") +
                                             ResolutionText(native.Width, native.Height) +
                                             QStringLiteral("]"));
    m_CustomResolutionItems = std::make_shared<KVUiLabelledElementVector>();
    // The item index is the preset's position, so the combo handler finds the preset although the
    // list skips entries. Example: at 1366x768, 1360x768 is listed but 1366x768 itself is not.
    for (uint32_t i : PresetsFitting(native.Width, native.Height)) {
        m_CustomResolutionItems->Append(std::make_shared<KVUiLabelledElement>(
            QString(), ResolutionText(KVResolutionPresets[i].Width, KVResolutionPresets[i].Height), i));
    }
    connect(m_ErrorTip, &KVTeachingTip::ActionButtonClick, this,
            &KVPageSettingsDisplay::OnErrorTipActionButtonClick);
    connect(m_ErrorTip, &KVTeachingTip::Closing, this, &KVPageSettingsDisplay::OnErrorTipClosing);

    connect(ui.textBoxCustomResolutionWidth, &QLineEdit::textEdited, this,
            [box = ui.textBoxCustomResolutionWidth] { FilterDigits(box); });
    connect(ui.textBoxCustomResolutionHeight, &QLineEdit::textEdited, this,
            [box = ui.textBoxCustomResolutionHeight] { FilterDigits(box); });
    // The bindings need m_CustomResolutionItems and m_ErrorTip, both built above.
    m_Bindings = std::make_unique<KVPageSettingsDisplay_obj1_Bindings>(this, ui);
    // After the bindings: the list's first show selects nothing.
    connect(ui.comboBoxCustomResolution, &QComboBox::currentIndexChanged, this,
            &KVPageSettingsDisplay::ComboBoxCustomResolution_SelectionChanged);
}

KVPageSettingsDisplay::~KVPageSettingsDisplay() = default;

void KVPageSettingsDisplay::InitializeComponent() {
    // A second call returns here, so setupUi and the tips are never built twice.
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    // The one rule of the error look: a property that is set and cleared, never a saved colour to restore.
    setStyleSheet(KVSettingsErrorBox::StyleSheetGet());
    // Room for five digits: the boxes stay narrow and aligned.
    for (QLineEdit* box : {ui.textBoxCustomResolutionWidth, ui.textBoxCustomResolutionHeight}) {
        const QMargins margins = box->textMargins() + box->contentsMargins();
        // The width is that of "00000" in the box's font, plus the text and contents margins on
        // both sides, plus 12 pixels.
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + margins.left() +
                           margins.right() + 12);
    }
    for (QLabel* caption : {ui.labelDisplay, ui.labelViewGestures}) {
        // 16 px above the group with the form's spacing.
        caption->setContentsMargins(0, 8, 0, 0);
    }
    ui.comboBoxCustomResolution->setPlaceholderText(tr("Choose a preset"));

    m_ErrorTip = new KVTeachingTip(this, KV_TIP_PAGE);
    m_ErrorTip->setObjectName("teachingTipCustomResolution");
    m_ErrorTip->ActionButtonContentSet(tr("Use suggested value"));
    m_LowResolutionTip = new KVTeachingTip(this, KV_TIP_PAGE);
    m_LowResolutionTip->setObjectName("teachingTipLowResolution");
    m_LowResolutionTip->TitleSet(tr("Low resolution"));
    m_LowResolutionTip->SubtitleSet(
        tr("At 320x240 the picture is coarse and small text on it is hard to read. Choose a larger size "
           "if the picture looks blurred."));
    // The low-resolution tip points at the preset list, whose choice opens it.
    m_LowResolutionTip->TargetSet(ui.comboBoxCustomResolution);
    m_MarkupConnected = true;
}

std::vector<uint32_t> KVPageSettingsDisplay::PresetsFitting(uint32_t width, uint32_t height) {
    std::vector<uint32_t> fitting;
    for (uint32_t i = 0; i < KVResolutionPresets.size(); ++i) {
        const KVResolutionPreset& p = KVResolutionPresets[i];
        // Keeps presets no larger than width x height in both dimensions and leaves out that exact
        // size. With no screen the size is 0x0 and the list is empty.
        if (p.Width <= width && p.Height <= height && !(p.Width == width && p.Height == height))
            fitting.push_back(i);
    }
    return fitting;
}

bool KVPageSettingsDisplay::NativeResolutionEnabled() const {
    return KVSettings::NativeResolutionEnabledGet();
}

void KVPageSettingsDisplay::NativeResolutionEnabled(bool value) {
    KVSettings::NativeResolutionEnabled(value);
    // Stores first, then re-derives which resolution switches are locked from the store.
    ResolutionSwitchesUpdate();
}

bool KVPageSettingsDisplay::CustomResolutionEnabled() const {
    return KVSettings::CustomResolutionEnabledGet();
}

void KVPageSettingsDisplay::CustomResolutionEnabled(bool value) {
    KVSettings::CustomResolutionEnabled(value);
    ResolutionSwitchesUpdate();
}

bool KVPageSettingsDisplay::KeepDisplayOn() const {
    return KVSettings::KeepDisplayOnGet();
}

void KVPageSettingsDisplay::KeepDisplayOn(bool value) {
    KVSettings::KeepDisplayOn(value);
}

QString KVPageSettingsDisplay::CustomResolutionWidth() const {
    return QString::number(KVSettings::CustomResolutionWidthGet());
}

void KVPageSettingsDisplay::CustomResolutionWidth(const QString& text) {
    // Explains a refusal only while the page is shown.
    PrivateResolutionPut(true, text, !m_PageLeft);
}

QString KVPageSettingsDisplay::CustomResolutionHeight() const {
    return QString::number(KVSettings::CustomResolutionHeightGet());
}

void KVPageSettingsDisplay::CustomResolutionHeight(const QString& text) {
    PrivateResolutionPut(false, text, !m_PageLeft);
}

bool KVPageSettingsDisplay::PrivateResolutionPut(bool width, const QString& text, bool explain) {
    uint32_t value = 0;
    // On a refusal nothing is stored and the box keeps what was typed.
    if (!CustomResolutionValidate(width, text, explain, value))
        return false;
    if (width)
        KVSettings::CustomResolutionWidth(value);
    else
        KVSettings::ResolutionCustomSet(value);
    PrivateValueStored(width ? ui.textBoxCustomResolutionWidth : ui.textBoxCustomResolutionHeight);
    // Emitted after the store, so the bound box shows the stored number.
    emit PropertyChanged(width ? QStringLiteral("CustomResolutionWidth")
                               : QStringLiteral("CustomResolutionHeight"));
    return true;
}

void KVPageSettingsDisplay::PrivateSettle(QLineEdit* box) {
    // Any box other than the width box is treated as the height box.
    const bool width = box == ui.textBoxCustomResolutionWidth;
    // A silent put; when it is refused, the box returns to the stored value. Example: "641" is
    // refused without a tip and the box shows the stored width again.
    if (!PrivateResolutionPut(width, box->text(), false))
        box->setText(width ? CustomResolutionWidth() : CustomResolutionHeight());
}

bool KVPageSettingsDisplay::ViewTranslationEnabled() const {
    return KVSettings::ViewTranslationEnabledGet();
}

void KVPageSettingsDisplay::ViewTranslationEnabled(bool value) {
    KVSettings::ViewTranslationEnabled(value);
}

bool KVPageSettingsDisplay::ViewRotationEnabled() const {
    return KVSettings::ViewRotationEnabledGet();
}

void KVPageSettingsDisplay::ViewRotationEnabled(bool value) {
    KVSettings::ViewRotationEnabled(value);
}

bool KVPageSettingsDisplay::ViewScaleEnabled() const {
    return KVSettings::ViewScaleEnabledGet();
}

void KVPageSettingsDisplay::ViewScaleEnabled(bool value) {
    KVSettings::ViewScaleEnabled(value);
}

void KVPageSettingsDisplay::OnNavigatedTo() {
    ResolutionSwitchesUpdate();
}

void KVPageSettingsDisplay::OnNavigatedFrom() {
    // Once set, focus losses and preset choices store or refuse values without opening the error
    // tip.
    m_PageLeft = true;
    m_ErrorTip->IsOpenSet(false);
    m_LowResolutionTip->IsOpenSet(false);
}

void KVPageSettingsDisplay::PrivateValueStored(QLineEdit* box) {
    // What the tips said is no longer true: the box holds a valid value, the size is no longer the smallest.
    m_ErrorBox.Mended(m_ErrorTip, box);
    // The low-resolution tip closes unless the stored size is exactly 320x240.
    if (KVSettings::CustomResolutionWidthGet() != kMinWidth ||
        KVSettings::CustomResolutionHeightGet() != kMinHeight)
        m_LowResolutionTip->IsOpenSet(false);
}

void KVPageSettingsDisplay::ResolutionSwitchesUpdate() {
    const bool native = KVSettings::NativeResolutionEnabledGet();
    const bool custom = KVSettings::CustomResolutionEnabledGet();
    // When only one switch is on, that switch is disabled so it cannot be turned off, and with
    // only native on the custom panel is hidden. When both or neither are on, both switches are
    // enabled and the panel is shown.
    if (native && !custom) {
        SetControlEnabled(ui.toggleSwitchNativeResolution, false);
        ui.panelCustomResolution->setVisible(false);
    } else if (custom && !native) {
        SetControlEnabled(ui.toggleSwitchCustomResolution, false);
        ui.panelCustomResolution->setVisible(true);
    } else {
        SetControlEnabled(ui.toggleSwitchNativeResolution, true);
        SetControlEnabled(ui.toggleSwitchCustomResolution, true);
        ui.panelCustomResolution->setVisible(true);
    }
}

bool KVPageSettingsDisplay::CustomResolutionValidate(bool width, const QString& text, bool explain,
                                                     uint32_t& value) {
    // The screen size is read now, so the bounds follow the current screen.
    const KVResolutionPreset native = NativeSize();
    const uint32_t min = width ? kMinWidth : kMinHeight;
    const uint32_t max = width ? native.Width : native.Height;
    QString message;
    uint32_t suggestion = 0;
    uint32_t parsed = 0;
    // Checks run in order: parse, below minimum, above maximum, odd; the first failing check wins.
    // At 1920x1080, width "1921" exceeds and suggests 1920, "641" is odd and suggests 640, "100"
    // is too small and suggests 320. With no screen the maximum is 0, so every parsed value at or
    // above the minimum exceeds it and 0 is suggested.
    if (!ParseUnsigned(text, parsed)) {
        message = QStringLiteral("Empty value!");
        suggestion = min;
    } else if (parsed < min) {
        message =
            QStringLiteral("The value can't be smaller than ") + QString::number(min) + QStringLiteral("!");
        suggestion = min;
    } else if (parsed > max) {
        message = QStringLiteral("The value can't exceed ") + QString::number(max) + QStringLiteral("!");
        suggestion = max;
    } else if (parsed % 2 != 0) {
        message = QStringLiteral("The value can't be an odd number!");
        // parsed is at least the minimum here, so subtracting 1 cannot wrap.
        suggestion = parsed - 1;
    } else {
        value = parsed;
        return true;
    }
    // value is left unchanged on every failure.
    if (!explain)
        return false;
    m_ErrorBox.Show(m_ErrorTip, width ? ui.textBoxCustomResolutionWidth : ui.textBoxCustomResolutionHeight,
                    width ? QStringLiteral("Wrong width for custom resolution")
                          : QStringLiteral("Wrong height for custom resolution"),
                    message, QString::number(suggestion));
    return false;
}

void KVPageSettingsDisplay::ComboBoxCustomResolution_SelectionChanged(int row) {
    // qobject_cast gives null when the combo's model is of another type, and then the handler does
    // nothing.
    auto* model = qobject_cast<KVUiLabelledElementModel*>(ui.comboBoxCustomResolution->model());
    const KVUiLabelledElementPtr item = model != nullptr ? model->ItemAt(row) : nullptr;
    // Rows without an item, and indexes outside the preset table, are ignored.
    if (!item || item->ItemIndexGet() >= KVResolutionPresets.size())
        return;
    const KVResolutionPreset& preset = KVResolutionPresets[item->ItemIndexGet()];
    // Width and height are validated and stored separately. The presets fitted the screen at build
    // time; on a smaller current screen, one value can be refused while the other is stored.
    CustomResolutionWidth(QString::number(preset.Width));
    CustomResolutionHeight(QString::number(preset.Height));
    // PrivateValueStored closes this tip again once the stored size differs from 320x240.
    if (preset.Width == kMinWidth && preset.Height == kMinHeight)
        m_LowResolutionTip->IsOpenSet(true);
}

void KVPageSettingsDisplay::OnErrorTipActionButtonClick() {
    m_ErrorBox.SuggestionUse(m_ErrorTip);
}

void KVPageSettingsDisplay::OnErrorTipClosing() {
    m_ErrorBox.Closed();
}

bool KVPageSettingsDisplay::ErrorLookGet(const QLineEdit* box) {
    // Reports whether the box shows the error look; the rule lives in KVSettingsErrorBox.
    return KVSettingsErrorBox::LookGet(box);
}

bool KVPageSettingsDisplay::eventFilter(QObject* watched, QEvent* event) {
    // A focus loss from either size box writes its text back, with an explanation unless the page
    // was left.
    if (event->type() == QEvent::FocusOut) {
        // A pop-up or another window taking the focus is no leaving of the box.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            if (watched == ui.textBoxCustomResolutionWidth)
                CustomResolutionWidth(ui.textBoxCustomResolutionWidth->text());
            else if (watched == ui.textBoxCustomResolutionHeight)
                CustomResolutionHeight(ui.textBoxCustomResolutionHeight->text());
        }
    }
    return QWidget::eventFilter(watched, event);
}
