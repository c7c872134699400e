/*
 * Builds the remote-control page from its generated form, fills the two mode lists, and lets the
 * bindings object show the stored settings and write mode, pen and keyboard changes straight to
 * KVSettings. The end-key combination follows another path. The letter box is corrected on each
 * user edit against the stored letter, and nothing of the combination is stored until the update
 * button finds at least two parts chosen. Construction order matters: the bindings read the form's
 * controls and the item lists, so both must exist before the bindings are made.
 */
#include "ui/settings/KVPageSettingsRemote.h"

#include "core/settings/KVSettings.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVUiLabelledElementModel.h"

#include <QStringList>

namespace {

// The end detector takes the letter as a key code, which only A to Z have.
bool IsEndLetter(QChar c) {
    // Upper-casing first lets a lower-case letter pass, since 'q' becomes 'Q' inside the range; a
    // letter such as 'é' upper-cases to a code point outside A to Z and is refused.
    const char16_t u = QChar(c).toUpper().unicode();
    return u >= u'A' && u <= u'Z';
}

} // namespace

// Every control shows the store once; the mode lists and the two switches then write their changes back.
// The combination's boxes are only read by the update button.
class KVPageSettingsRemote_obj1_Bindings {
public:
    KVPageSettingsRemote_obj1_Bindings(KVPageSettingsRemote* page, const Ui::KVPageSettingsRemote& ui) {
        KVUiLabelledComboBind(ui.comboBoxMouseOutput, page->MouseOutputItems(), page->MouseOutput());
        KVUiLabelledComboBind(ui.comboBoxTouchOutput, page->TouchOutputItems(), page->TouchOutput());
        ui.toggleSwitchPenOutput->setChecked(page->PenOutputEnabled());
        ui.toggleSwitchKeyboardOutput->setChecked(page->KeyboardOutputEnabled());
        ui.checkBoxEndKeyCtrl->setChecked(page->CheckBoxRemoteControlEndKeyCombo_CtrlEnabled());
        ui.checkBoxEndKeyAlt->setChecked(page->CheckBoxRemoteControlEndKeyCombo_AltEnabled());
        ui.checkBoxEndKeyShift->setChecked(page->CheckBoxRemoteControlEndKeyCombo_ShiftEnabled());
        ui.textBoxEndKeyLetter->setText(page->TextBoxRemoteControlEndKeyCombo_Letter());
        ui.textBlockEndKeyCombo->setText(page->TextBlockRemoteControlEndKeyCombo_Text());

        // The write-back connections are made only after the controls were filled, so setting the
        // initial selections and checks above stores nothing back.
        KVUiLabelledComboOnSelected(ui.comboBoxMouseOutput, page,
                                    [page](const KVUiLabelledElementPtr& item) { page->MouseOutput(item); });
        KVUiLabelledComboOnSelected(ui.comboBoxTouchOutput, page,
                                    [page](const KVUiLabelledElementPtr& item) { page->TouchOutput(item); });
        QObject::connect(ui.toggleSwitchPenOutput, &QCheckBox::toggled, page,
                         [page](bool on) { page->PenOutputEnabled(on); });
        QObject::connect(ui.toggleSwitchKeyboardOutput, &QCheckBox::toggled, page,
                         [page](bool on) { page->KeyboardOutputEnabled(on); });
    }
};

KVPageSettingsRemote::KVPageSettingsRemote(QWidget* parent) : QWidget(parent) {
    InitializeComponent();
    // Each item's hidden number is its position in these lists, and that number is what the
    // settings store: 'as emulated touch' is 1.
    m_MouseOutputItems = KVUiLabelledElementsMake({"as mouse", "as emulated touch", "disabled"});
    m_TouchOutputItems = KVUiLabelledElementsMake({"as touch", "as emulated mouse", "disabled"});
    // Made after the form and both lists, because the bindings read the controls and the item
    // lists at once.
    m_Bindings = std::make_unique<KVPageSettingsRemote_obj1_Bindings>(this, ui);
    // Only the user's edits: the box's own corrections below are no edits and need no second pass.
    connect(ui.textBoxEndKeyLetter, &QLineEdit::textEdited, this,
            &KVPageSettingsRemote::TextBoxEndKeyLetter_TextChanging);
    connect(ui.buttonUpdateRemoteControlEndKeyCombo, &QPushButton::clicked, this,
            &KVPageSettingsRemote::UpdateEndKeyCombo_Click);
}

KVPageSettingsRemote::~KVPageSettingsRemote() = default;

void KVPageSettingsRemote::InitializeComponent() {
    // The flag makes any later call return before the form is built onto the page a second time.
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    QFont caption = ui.textBlockEndKeyCaption->font();
    caption.setBold(true);
    ui.textBlockEndKeyCaption->setFont(caption);
    // 16 px above the group with the form's spacing.
    ui.textBlockEndKeyCaption->setContentsMargins(0, 8, 0, 0);
    // Room for one wide letter; no length limit, the letter rule needs to see the text as typed.
    const QMargins margins =
        ui.textBoxEndKeyLetter->textMargins() + ui.textBoxEndKeyLetter->contentsMargins();
    ui.textBoxEndKeyLetter->setFixedWidth(
        ui.textBoxEndKeyLetter->fontMetrics().horizontalAdvance(QStringLiteral("WW")) + margins.left() +
        margins.right() + 12);

    // The tip points at the update button, whose click handler opens it when the combination is
    // too short.
    m_EndKeyComboTip = new KVTeachingTip(this, KV_TIP_PAGE);
    m_EndKeyComboTip->setObjectName("teachingTipEndKeyCombo");
    m_EndKeyComboTip->TitleSet(tr("Key combination too short"));
    m_EndKeyComboTip->SubtitleSet(
        tr("Choose at least two of Ctrl, Alt, Shift and a letter, then press Update again."));
    m_EndKeyComboTip->TargetSet(ui.buttonUpdateRemoteControlEndKeyCombo);
    m_MarkupConnected = true;
}

KVUiLabelledElementPtr KVPageSettingsRemote::MouseOutput() const {
    // A stored mode the list has no position for, such as 7, shows the first item, 'as mouse'.
    return m_MouseOutputItems->GetAtOrFirst(KVSettings::MouseOutputGet());
}

void KVPageSettingsRemote::MouseOutput(const KVUiLabelledElementPtr& item) {
    // A null item leaves the stored mode unchanged; otherwise the item's hidden number, cast to 8
    // bits, is stored.
    if (item)
        KVSettings::MouseOutput(static_cast<uint8_t>(item->ItemIndexGet()));
}

KVUiLabelledElementPtr KVPageSettingsRemote::TouchOutput() const {
    return m_TouchOutputItems->GetAtOrFirst(KVSettings::TouchOutputGet());
}

void KVPageSettingsRemote::TouchOutput(const KVUiLabelledElementPtr& item) {
    if (item)
        KVSettings::TouchOutput(static_cast<uint8_t>(item->ItemIndexGet()));
}

bool KVPageSettingsRemote::PenOutputEnabled() const {
    return KVSettings::PenEnabledGet();
}

void KVPageSettingsRemote::PenOutputEnabled(bool value) {
    KVSettings::PenEnabled(value);
}

bool KVPageSettingsRemote::KeyboardOutputEnabled() const {
    return KVSettings::KeyboardEnabledGet();
}

void KVPageSettingsRemote::KeyboardOutputEnabled(bool value) {
    KVSettings::KeyboardEnabled(value);
}

bool KVPageSettingsRemote::CheckBoxRemoteControlEndKeyCombo_CtrlEnabled() const {
    return KVSettings::RemoteControlEndKeyCombo_CtrlEnabledGet();
}

bool KVPageSettingsRemote::CheckBoxRemoteControlEndKeyCombo_AltEnabled() const {
    return KVSettings::RemoteControlEndKeyCombo_AltEnabledGet();
}

bool KVPageSettingsRemote::CheckBoxRemoteControlEndKeyCombo_ShiftEnabled() const {
    return KVSettings::RemoteControlEndKeyCombo_ShiftEnabledGet();
}

QString KVPageSettingsRemote::TextBoxRemoteControlEndKeyCombo_Letter() const {
    return QString::fromStdString(KVSettings::RemoteControlEndKeyCombo_LetterGet());
}

QString KVPageSettingsRemote::TextBlockRemoteControlEndKeyCombo_Text() const {
    return QString::fromStdString(KVSettings::RemoteControlEndKeyComboTextGet());
}

void KVPageSettingsRemote::TextBoxEndKeyLetter_TextChanging() {
    QLineEdit* box = ui.textBoxEndKeyLetter;
    const QString stored = TextBoxRemoteControlEndKeyCombo_Letter();
    const QString typed = box->text();
    if (typed.isEmpty())
        return;
    if (typed.size() == 1 && typed == stored) {
        box->setText(stored);
        return;
    }
    // The stored letter is still in the box beside the new one: what remains is the new one.
    QString rest = typed;
    if (!stored.isEmpty()) {
        // Only the first occurrence of the stored letter is removed, and the search is
        // case-sensitive. With 'A' stored, typing 'a' gives 'Aa', which leaves 'a', accepted below
        // as 'A'. Typing 'A' again gives 'AA', which leaves 'A'.
        const qsizetype at = rest.indexOf(stored.at(0));
        if (at >= 0)
            rest.remove(at, 1);
    }
    // Anything but exactly one character A to Z puts the stored letter back. With 'A' stored,
    // typing '1' leaves '1', which is refused; pasting two letters leaves two characters, also
    // refused.
    if (rest.size() != 1 || !IsEndLetter(rest.at(0))) {
        box->setText(stored);
        return;
    }
    // Shown upper case, so the text the update button later stores is 'Q', never 'q'.
    box->setText(rest.toUpper());
    box->setCursorPosition(0);
}

void KVPageSettingsRemote::UpdateEndKeyCombo_Click() {
    const bool ctrl = ui.checkBoxEndKeyCtrl->isChecked();
    const bool alt = ui.checkBoxEndKeyAlt->isChecked();
    const bool shift = ui.checkBoxEndKeyShift->isChecked();
    const QString letter = ui.textBoxEndKeyLetter->text();
    // Parts are gathered in a fixed order (Ctrl, Alt, Shift, then the letter), so Shift, 'Q' and
    // Ctrl read 'Ctrl+Shift+Q' whatever order they were chosen in.
    QStringList parts;
    if (ctrl)
        parts << QStringLiteral("Ctrl");
    if (alt)
        parts << QStringLiteral("Alt");
    if (shift)
        parts << QStringLiteral("Shift");
    if (!letter.isEmpty())
        parts << letter;
    // Fewer than two parts, such as Ctrl alone or only a letter, opens the tip and returns before
    // the shown text or any setting changes.
    if (parts.size() < 2) {
        m_EndKeyComboTip->IsOpenSet(true);
        return;
    }
    // A tip left open from a refused try would now say something false.
    m_EndKeyComboTip->IsOpenSet(false);
    ui.textBlockEndKeyCombo->setText(parts.join(QLatin1Char('+')));
    // The settings are stored from the controls' states, not from the joined text; the letter goes
    // as UTF-8 text, empty when none was chosen.
    KVSettings::RemoteControlEndKeyCombo_CtrlEnabled(ctrl);
    KVSettings::RemoteControlEndKeyCombo_AltEnabled(alt);
    KVSettings::RemoteControlEndKeyCombo_ShiftEnabled(shift);
    KVSettings::RemoteControlEndKeyCombo_Letter(letter.toStdString());
}
