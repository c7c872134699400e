/*
 * Ties the audio page's switch to the stored setting through a bindings object that the
 * constructor creates once the markup is built.
 */
#include "ui/settings/KVPageSettingsAudio.h"

#include "core/settings/KVSettings.h"

// The switch shows the stored value once; only the user's flips are written back.
class KVPageSettingsAudio_obj1_Bindings {
public:
    KVPageSettingsAudio_obj1_Bindings(KVPageSettingsAudio* page, const Ui::KVPageSettingsAudio& ui) {
        ui.toggleSwitchAudioOutput->setChecked(page->AudioOutputEnabled());
        QObject::connect(ui.toggleSwitchAudioOutput, &QCheckBox::toggled, page,
                         [page](bool on) { page->AudioOutputEnabled(on); });
    }
};

KVPageSettingsAudio::KVPageSettingsAudio(QWidget* parent) : QWidget(parent) {
    InitializeComponent();
    // The bindings read the switch from ui, so they must come after InitializeComponent.
    m_Bindings = std::make_unique<KVPageSettingsAudio_obj1_Bindings>(this, ui);
}

KVPageSettingsAudio::~KVPageSettingsAudio() = default;

void KVPageSettingsAudio::InitializeComponent() {
    // The guard keeps a second call from running setupUi again on the same widget.
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    m_MarkupConnected = true;
}

bool KVPageSettingsAudio::AudioOutputEnabled() const {
    return KVSettings::AudioOutputEnabledGet();
}

void KVPageSettingsAudio::AudioOutputEnabled(bool value) {
    KVSettings::AudioOutputEnabled(value);
}
