/*
 * A fixed table maps each runtime class name to the class's meta-object and a creation function.
 * Find scans the table in order for an exact name match. MetaObjectGet answers with that entry's
 * meta-object. DllGetActivationFactory wraps the entry's creation function in a KVClassFactory,
 * whose ActivateInstance makes a new object on each call. Widget classes are created with the
 * caller's parent; the other classes are created without one.
 */
#include "ui/main/app/KVActivation.h"

#include "ui/main/dialogs/KVDialogEncryptionKeyInput.h"
#include "ui/main/dialogs/KVDialogIpAddressInput.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/pages/KVPageDisplay.h"
#include "ui/main/pages/KVPageText.h"
#include "ui/main/viewmodels/KVViewConnectionConverters.h"
#include "ui/settings/KVPageSettings.h"
#include "ui/settings/KVPageSettingsAudio.h"
#include "ui/settings/KVPageSettingsCompression.h"
#include "ui/settings/KVPageSettingsConnection.h"
#include "ui/settings/KVPageSettingsDisplay.h"
#include "ui/settings/KVPageSettingsRemote.h"

#include <array>

namespace {

// One table entry. Name must match byte for byte; Create builds a new instance of the class that
// Meta describes.
struct KVActivatableClass {
    std::string_view Name;
    const QMetaObject* Meta;
    QObject* (*Create)(QWidget* parent);
};

// Widget classes take the caller's parent, so the parent owns and deletes them.
template <typename T>
QObject* CreateWidget(QWidget* parent) {
    return new T(parent);
}

// Non-widget classes ignore the parent and start with none, so whoever activates them owns the
// result.
template <typename T>
QObject* CreateObject(QWidget*) {
    return new T();
}

QObject* CreateProvider(QWidget*) {
    return new KVXamlMetaDataProvider();
}

// In lookup order; the metadata provider is tested last.
const std::array<KVActivatableClass, 15> kClasses = {{
    {"korvantisAppUWP.KVConnectionTreeViewItemSelector", &KVConnectionTreeViewItemSelector::staticMetaObject,
     &CreateObject<KVConnectionTreeViewItemSelector>},
    {"korvantisAppUWP.KVDialogEncryptionKeyInput", &KVDialogEncryptionKeyInput::staticMetaObject,
     &CreateWidget<KVDialogEncryptionKeyInput>},
    {"korvantisAppUWP.KVDialogIpAddressInput", &KVDialogIpAddressInput::staticMetaObject,
     &CreateWidget<KVDialogIpAddressInput>},
    {"korvantisAppUWP.KVPageConnect", &KVPageConnect::staticMetaObject, &CreateWidget<KVPageConnect>},
    {"korvantisAppUWP.KVPageDisplay", &KVPageDisplay::staticMetaObject, &CreateWidget<KVPageDisplay>},
    {"korvantisAppUWP.KVPageSettings", &KVPageSettings::staticMetaObject, &CreateWidget<KVPageSettings>},
    {"korvantisAppUWP.KVPageSettingsAudio", &KVPageSettingsAudio::staticMetaObject,
     &CreateWidget<KVPageSettingsAudio>},
    {"korvantisAppUWP.KVPageSettingsCompression", &KVPageSettingsCompression::staticMetaObject,
     &CreateWidget<KVPageSettingsCompression>},
    {"korvantisAppUWP.KVPageSettingsDisplay", &KVPageSettingsDisplay::staticMetaObject,
     &CreateWidget<KVPageSettingsDisplay>},
    {"korvantisAppUWP.KVPageSettingsRemote", &KVPageSettingsRemote::staticMetaObject,
     &CreateWidget<KVPageSettingsRemote>},
    {"korvantisAppUWP.KVPageSettingsConnection", &KVPageSettingsConnection::staticMetaObject,
     &CreateWidget<KVPageSettingsConnection>},
    {"korvantisAppUWP.KVPageText", &KVPageText::staticMetaObject, &CreateWidget<KVPageText>},
    {"korvantisAppUWP.KVViewConnectionImageSelector", &KVViewConnectionImageSelector::staticMetaObject,
     &CreateObject<KVViewConnectionImageSelector>},
    {"korvantisAppUWP.KVViewConnectionIpConverter", &KVViewConnectionIpConverter::staticMetaObject,
     &CreateObject<KVViewConnectionIpConverter>},
    {"korvantisAppUWP.XamlMetaDataProvider", &KVXamlMetaDataProvider::staticMetaObject, &CreateProvider},
}};

// Holds only the creation function, so each ActivateInstance call returns a new, separate object.
class KVClassFactory : public KVActivationFactory {
public:
    explicit KVClassFactory(QObject* (*create)(QWidget*)) : m_Create(create) {}
    QObject* ActivateInstance(QWidget* parent) const override { return m_Create(parent); }

private:
    QObject* (*m_Create)(QWidget*);
};

// A linear, case-sensitive scan: "korvantisappuwp.KVPageText", or the name with a trailing space,
// finds nothing and yields null.
const KVActivatableClass* Find(std::string_view name) {
    for (const KVActivatableClass& entry : kClasses) {
        if (entry.Name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

const QMetaObject* KVXamlMetaDataProvider::MetaObjectGet(std::string_view name) {
    const KVActivatableClass* entry = Find(name);
    return entry != nullptr ? entry->Meta : nullptr;
}

int32_t DllGetActivationFactory(std::string_view name, std::unique_ptr<KVActivationFactory>& factory) {
    // Cleared first, so a failed lookup leaves the caller holding no factory from an earlier call.
    factory.reset();
    const KVActivatableClass* entry = Find(name);
    if (entry == nullptr)
        return KV_CLASS_E_CLASSNOTAVAILABLE;
    factory = std::make_unique<KVClassFactory>(entry->Create);
    return 0;
}
