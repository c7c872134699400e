// The audio settings: one switch, whether the next connection asks the server for its sound.
#pragma once

#include "ui_KVPageSettingsAudio.h"

#include <QWidget>

#include <memory>

class KVPageSettingsAudio_obj1_Bindings;

class KVPageSettingsAudio : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool AudioOutputEnabled READ AudioOutputEnabled WRITE AudioOutputEnabled)

public:
    explicit KVPageSettingsAudio(QWidget* parent = nullptr);
    ~KVPageSettingsAudio() override;

    // The stored setting, read and written at once.
    bool AudioOutputEnabled() const;
    void AudioOutputEnabled(bool value);

    const Ui::KVPageSettingsAudio& Elements() const { return ui; }

private:
    void InitializeComponent();

    Ui::KVPageSettingsAudio ui;
    bool m_MarkupConnected = false;
    std::unique_ptr<KVPageSettingsAudio_obj1_Bindings> m_Bindings;
};
