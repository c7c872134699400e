#include "ui/settings/KVPageSettingsCompression.h"

#include "core/settings/KVSettings.h"
#include "ui/settings/KVUiLabelledElementModel.h"

#include <QtMath>

namespace {

KVUiLabelledElementPtr ItemAtOrFirst(const KVUiLabelledElementVector& items, uint32_t position) {
    KVUiLabelledElementPtr item = items.GetAt(position);
    return item ? item : items.GetAt(0);
}

void Fill(KVUiLabelledElementVector& items, std::initializer_list<const char*> labels) {
    uint32_t index = 0;
    for (const char* label : labels)
        items.Append(std::make_shared<KVUiLabelledElement>(QString(), QString::fromLatin1(label), index++));
}

} // namespace

// Every control takes its value from the page first; only then are the change signals connected, so
// building the page writes nothing.
class KVPageSettingsCompression_obj1_Bindings {
public:
    KVPageSettingsCompression_obj1_Bindings(KVPageSettingsCompression* page,
                                            const Ui::KVPageSettingsCompression& ui) {
        QSlider* slider = ui.sliderQuality;
        QLabel* value = ui.textBlockQuality;
        slider->setValue(qRound(page->Quality()));
        value->setText(QString::number(slider->value()));
        BindCombo(ui.comboBoxEncodingType, page->EncodingTypeItems(), page->EncodingType());
        BindCombo(ui.comboBoxFpsRate, page->FpsRateItems(), page->FpsRate());

        QObject::connect(slider, &QSlider::valueChanged, page, [page, value](int v) {
            value->setText(QString::number(v));
            page->Quality(v);
        });
        QObject::connect(ui.comboBoxEncodingType, &QComboBox::currentIndexChanged, page,
                         [page, combo = ui.comboBoxEncodingType](int row) {
                             if (KVUiLabelledElementPtr item = ModelOf(combo)->ItemAt(row))
                                 page->EncodingType(item);
                         });
        QObject::connect(ui.comboBoxFpsRate, &QComboBox::currentIndexChanged, page,
                         [page, combo = ui.comboBoxFpsRate](int row) {
                             if (KVUiLabelledElementPtr item = ModelOf(combo)->ItemAt(row))
                                 page->FpsRate(item);
                         });
    }

private:
    static void BindCombo(QComboBox* combo, const KVUiLabelledElementVectorPtr& items,
                          const KVUiLabelledElementPtr& selected) {
        combo->setModel(new KVUiLabelledElementModel(items, combo));
        uint32_t row = 0;
        combo->setCurrentIndex(items->IndexOf(selected, row) ? static_cast<int>(row) : -1);
    }

    static KVUiLabelledElementModel* ModelOf(QComboBox* combo) {
        return static_cast<KVUiLabelledElementModel*>(combo->model());
    }
};

KVPageSettingsCompression::KVPageSettingsCompression(QWidget* parent) : QWidget(parent) {
    InitializeComponent();
    m_EncodingTypeItems = std::make_shared<KVUiLabelledElementVector>();
    Fill(*m_EncodingTypeItems,
         {"Choose best (Hardware or Software Encoding)", "Hardware Encoding H264 (force always)",
          "Software Encoding JPEG (force always)"});
    m_FpsRateItems = std::make_shared<KVUiLabelledElementVector>();
    Fill(*m_FpsRateItems, {"30 FPS", "60 FPS", "90 FPS", "120 FPS"});
    m_Bindings = std::make_unique<KVPageSettingsCompression_obj1_Bindings>(this, ui);
}

KVPageSettingsCompression::~KVPageSettingsCompression() = default;

void KVPageSettingsCompression::InitializeComponent() {
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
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
    return ItemAtOrFirst(*m_EncodingTypeItems, KVSettings::CompressionEncodingTypeGet());
}

void KVPageSettingsCompression::EncodingType(const KVUiLabelledElementPtr& item) {
    if (item)
        KVSettings::CompressionEncodingType(static_cast<uint8_t>(item->ItemIndexGet()));
}

KVUiLabelledElementPtr KVPageSettingsCompression::FpsRate() const {
    return ItemAtOrFirst(*m_FpsRateItems, KVSettings::CompressionFpsRateGet());
}

void KVPageSettingsCompression::FpsRate(const KVUiLabelledElementPtr& item) {
    if (item)
        KVSettings::CompressionFpsRate(static_cast<uint8_t>(item->ItemIndexGet()));
}
