// The compression settings: the encoding the server is asked for, the frame rate and the JPEG quality.
// Every control reads the store when the page is built and writes each change at once; the next
// connect request carries them.
#pragma once

#include "ui/settings/KVUiLabelledElement.h"

#include "ui_KVPageSettingsCompression.h"

#include <QWidget>

#include <memory>

class KVPageSettingsCompression_obj1_Bindings;

class KVPageSettingsCompression : public QWidget {
    Q_OBJECT
    Q_PROPERTY(KVUiLabelledElementVector* EncodingTypeItems READ EncodingTypeItemsObject CONSTANT)
    Q_PROPERTY(KVUiLabelledElementVector* FpsRateItems READ FpsRateItemsObject CONSTANT)
    Q_PROPERTY(double Quality READ Quality WRITE Quality)

public:
    explicit KVPageSettingsCompression(QWidget* parent = nullptr);
    ~KVPageSettingsCompression() override;

    const KVUiLabelledElementVectorPtr& EncodingTypeItems() const { return m_EncodingTypeItems; }
    const KVUiLabelledElementVectorPtr& FpsRateItems() const { return m_FpsRateItems; }

    // As stored: no rounding, no clamping.
    double Quality() const;
    void Quality(double value);
    // The item of the stored choice, taken from the page's own list; the first item when the stored
    // number is no position of the list.
    KVUiLabelledElementPtr EncodingType() const;
    void EncodingType(const KVUiLabelledElementPtr& item);
    KVUiLabelledElementPtr FpsRate() const;
    void FpsRate(const KVUiLabelledElementPtr& item);

    const Ui::KVPageSettingsCompression& Elements() const { return ui; }

private:
    KVUiLabelledElementVector* EncodingTypeItemsObject() const { return m_EncodingTypeItems.get(); }
    KVUiLabelledElementVector* FpsRateItemsObject() const { return m_FpsRateItems.get(); }

    void InitializeComponent();

    Ui::KVPageSettingsCompression ui;
    bool m_MarkupConnected = false;
    KVUiLabelledElementVectorPtr m_EncodingTypeItems;
    KVUiLabelledElementVectorPtr m_FpsRateItems;
    std::unique_ptr<KVPageSettingsCompression_obj1_Bindings> m_Bindings;
};
