/*
 * Shows the JPEG quality slider and the encoding-type and frame-rate combo boxes. Each control
 * reads from and writes straight to the stored settings through the page's accessors. The
 * constructor builds the markup, then the two item lists, then the bindings. The bindings read
 * those lists, so this order has to be kept.
 */
#include "ui/settings/KVPageSettingsCompression.h"

#include "core/settings/KVSettings.h"
#include "ui/settings/KVUiLabelledElementModel.h"

#include <QtMath>

// Every control takes its value from the page first; only then are the change signals connected, so
// building the page writes nothing.
class KVPageSettingsCompression_obj1_Bindings {
public:
    KVPageSettingsCompression_obj1_Bindings(KVPageSettingsCompression* page,
                                            const Ui::KVPageSettingsCompression& ui) {
        QSlider* slider = ui.sliderQuality;
        QLabel* value = ui.textBlockQuality;
        // The stored quality is a double and is rounded for the slider: a stored 72.6 shows as 73.
        slider->setValue(qRound(page->Quality()));
        // The label takes the slider's own value, so it shows what the slider holds after any
        // clamp to its range.
        value->setText(QString::number(slider->value()));
        KVUiLabelledComboBind(ui.comboBoxEncodingType, page->EncodingTypeItems(), page->EncodingType());
        KVUiLabelledComboBind(ui.comboBoxFpsRate, page->FpsRateItems(), page->FpsRate());

        // Each move updates the label first, then stores the whole number as the new quality.
        QObject::connect(slider, &QSlider::valueChanged, page, [page, value](int v) {
            value->setText(QString::number(v));
            page->Quality(v);
        });
        KVUiLabelledComboOnSelected(ui.comboBoxEncodingType, page,
                                    [page](const KVUiLabelledElementPtr& item) { page->EncodingType(item); });
        KVUiLabelledComboOnSelected(ui.comboBoxFpsRate, page,
                                    [page](const KVUiLabelledElementPtr& item) { page->FpsRate(item); });
    }
};

KVPageSettingsCompression::KVPageSettingsCompression(QWidget* parent) : QWidget(parent) {
    InitializeComponent();
    m_EncodingTypeItems = KVUiLabelledElementsMake({"Choose best (Hardware or Software Encoding)",
                                                    "Hardware Encoding H264 (force always)",
                                                    "Software Encoding JPEG (force always)"});
    // The label's position in the list is its item index, and that index is what the setting
    // stores.
    m_FpsRateItems = KVUiLabelledElementsMake({"30 FPS", "60 FPS", "90 FPS", "120 FPS"});
    // Created last, because the bindings read both item lists and the page's current values.
    m_Bindings = std::make_unique<KVPageSettingsCompression_obj1_Bindings>(this, ui);
}

KVPageSettingsCompression::~KVPageSettingsCompression() = default;

void KVPageSettingsCompression::InitializeComponent() {
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    // The slider gets the visible caption as its name for screen readers.
    ui.sliderQuality->setAccessibleName(ui.labelQuality->text());
    // Room for "100", so the slider does not move as the number grows.
    ui.textBlockQuality->setMinimumWidth(ui.textBlockQuality->fontMetrics().horizontalAdvance("000"));
    m_MarkupConnected = true;
}

double KVPageSettingsCompression::Quality() const {
    return KVSettings::CompressionJpegQualityGet();
}

void KVPageSettingsCompression::Quality(double value) {
    KVSettings::CompressionJpegQualitySet(value);
}

KVUiLabelledElementPtr KVPageSettingsCompression::EncodingType() const {
    // The stored number is used as the item index to pick the entry the combo box shows.
    return m_EncodingTypeItems->GetAtOrFirst(KVSettings::CompressionEncodingTypeGet());
}

void KVPageSettingsCompression::EncodingType(const KVUiLabelledElementPtr& item) {
    // A null item, as when nothing is selected, writes nothing. The item indices 0 to 2 fit in the
    // stored byte.
    if (item)
        KVSettings::CompressionEncodingType(static_cast<uint8_t>(item->ItemIndexGet()));
}

KVUiLabelledElementPtr KVPageSettingsCompression::FpsRate() const {
    return m_FpsRateItems->GetAtOrFirst(KVSettings::CompressionFpsRateGet());
}

void KVPageSettingsCompression::FpsRate(const KVUiLabelledElementPtr& item) {
    // As for the encoding type, with indices 0 to 3 for the four rates.
    if (item)
        KVSettings::CompressionFpsRate(static_cast<uint8_t>(item->ItemIndexGet()));
}
