// test-labels: ui
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"
#include "ui/main/app/KVActivation.h"
#include "ui/main/pages/KVPageText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks that DllGetActivationFactory matches names exactly: wrong case, a trailing space, a
// shorter or longer name, a name without the prefix and the empty string are all refused. So are
// several other prefixed names, which shows that the set of activatable names is a fixed list
// rather than anything carrying the prefix.
TEST(KVActivation, ExactNamesOnly) {
    KVTestSettings settings;
    struct Case {
        const char* name;
        const char* className; // null: not available
    };
    // The metadata provider's entry is the one case where the expected class name is not the
    // name's tail: "XamlMetaDataProvider" yields KVXamlMetaDataProvider.
    const Case cases[] = {
        {"korvantisAppUWP.KVConnectionTreeViewItemSelector", "KVConnectionTreeViewItemSelector"},
        {"korvantisAppUWP.KVDialogEncryptionKeyInput", "KVDialogEncryptionKeyInput"},
        {"korvantisAppUWP.KVDialogIpAddressInput", "KVDialogIpAddressInput"},
        {"korvantisAppUWP.KVPageConnect", "KVPageConnect"},
        {"korvantisAppUWP.KVPageSettings", "KVPageSettings"},
        {"korvantisAppUWP.KVPageSettingsAudio", "KVPageSettingsAudio"},
        {"korvantisAppUWP.KVPageSettingsCompression", "KVPageSettingsCompression"},
        {"korvantisAppUWP.KVPageSettingsDisplay", "KVPageSettingsDisplay"},
        {"korvantisAppUWP.KVPageSettingsRemote", "KVPageSettingsRemote"},
        {"korvantisAppUWP.KVPageSettingsConnection", "KVPageSettingsConnection"},
        {"korvantisAppUWP.KVPageText", "KVPageText"},
        {"korvantisAppUWP.KVViewConnectionImageSelector", "KVViewConnectionImageSelector"},
        {"korvantisAppUWP.KVViewConnectionIpConverter", "KVViewConnectionIpConverter"},
        {"korvantisAppUWP.XamlMetaDataProvider", "KVXamlMetaDataProvider"},
        {"korvantisAppUWP.kvpagetext", nullptr},
        {"korvantisAppUWP.KVPageText ", nullptr},
        {"korvantisAppUWP.KVPage", nullptr},
        {"korvantisAppUWP.KVPageTextX", nullptr},
        {"KVPageText", nullptr},
        {"", nullptr},
        {"korvantisAppUWP.KVDialogResolveHost", nullptr},
        {"korvantisAppUWP.KVDialogAutoConnect", nullptr},
        {"korvantisAppUWP.KVViewModelConnection", nullptr},
        {"korvantisAppUWP.KVViewConnectionNode", nullptr},
        {"korvantisAppUWP.kvpageconnect", nullptr},
        {"korvantisAppUWP.KVUiLabelledElement", nullptr},
    };
    // Each case gets a fresh factory pointer, so a refused name can be checked to leave it null.
    for (const Case& c : cases) {
        std::unique_ptr<KVActivationFactory> factory;
        const int32_t result = DllGetActivationFactory(c.name, factory);
        // A refused name must return KV_CLASS_E_CLASSNOTAVAILABLE and hand back no factory; the
        // loop then moves to the next case.
        if (c.className == nullptr) {
            EXPECT_EQ(result, KV_CLASS_E_CLASSNOTAVAILABLE) << c.name;
            EXPECT_EQ(factory, nullptr) << c.name;
            continue;
        }
        // ASSERT rather than EXPECT: the steps below dereference the factory, so a failure here
        // ends the test.
        ASSERT_EQ(result, 0) << c.name;
        ASSERT_NE(factory, nullptr) << c.name;
        // Two instances are made with no parent and owned by unique_ptr, which deletes both at the
        // end of each pass.
        std::unique_ptr<QObject> a(factory->ActivateInstance(nullptr));
        std::unique_ptr<QObject> b(factory->ActivateInstance(nullptr));
        ASSERT_NE(a, nullptr) << c.name;
        // The meta-object's class name shows which concrete class was built, not just that some
        // QObject came back.
        EXPECT_STREQ(a->metaObject()->className(), c.className);
        // Distinct addresses show that each ActivateInstance call builds a new object instead of
        // handing out a shared one.
        EXPECT_NE(a.get(), b.get());
    }
}

// Checks that the provider maps a full prefixed name to the class's own static meta-object, and an
// unknown name to null.
TEST(KVActivation, MetaDataProviderKnowsTheBindableMembers) {
    const QMetaObject* meta = KVXamlMetaDataProvider::MetaObjectGet("korvantisAppUWP.KVPageText");
    ASSERT_EQ(meta, &KVPageText::staticMetaObject);
    // indexOfProperty returns -1 for a name the meta-object does not declare, so ">= 0" means the
    // property exists.
    EXPECT_GE(meta->indexOfProperty("RemoteArea_TapX"), 0);
    EXPECT_GE(meta->indexOfProperty("RemoteArea_TapY"), 0);
    EXPECT_EQ(KVXamlMetaDataProvider::MetaObjectGet("korvantisAppUWP.KVDialogResolveHost"), nullptr);
    // Each class is paired with the property names that must be declared on it. Only their
    // presence is checked, not their types or the total count.
    const struct {
        const char* name;
        std::vector<const char*> members;
    } classes[] = {
        {"korvantisAppUWP.KVPageConnect", {"ViewModel"}},
        {"korvantisAppUWP.KVDialogIpAddressInput", {"IpAddress", "IpAddressValid"}},
        {"korvantisAppUWP.KVDialogEncryptionKeyInput", {"EncryptionKey", "EncryptionKeyValid"}},
        {"korvantisAppUWP.KVPageSettings", {"NavigationList", "Items"}},
        {"korvantisAppUWP.KVPageSettingsCompression", {"EncodingTypeItems", "FpsRateItems", "Quality"}},
        {"korvantisAppUWP.KVPageSettingsAudio", {"AudioOutputEnabled"}},
        {"korvantisAppUWP.KVPageSettingsDisplay",
         {"CustomResolutionItems", "textBoxCustomResolutionWidth", "NativeResolutionEnabled",
          "CustomResolutionEnabled", "KeepDisplayOn", "CustomResolutionWidth", "CustomResolutionHeight",
          "ViewTranslationEnabled", "ViewRotationEnabled", "ViewScaleEnabled"}},
        {"korvantisAppUWP.KVPageSettingsRemote",
         {"MouseOutputItems", "TouchOutputItems", "PenOutputEnabled", "KeyboardOutputEnabled",
          "CheckBoxRemoteControlEndKeyCombo_CtrlEnabled", "CheckBoxRemoteControlEndKeyCombo_AltEnabled",
          "CheckBoxRemoteControlEndKeyCombo_ShiftEnabled", "TextBoxRemoteControlEndKeyCombo_Letter",
          "TextBlockRemoteControlEndKeyCombo_Text", "buttonUpdateRemoteControlEndKeyCombo"}},
        {"korvantisAppUWP.KVPageSettingsConnection",
         {"IpAddressItems", "AutoConnect_Off", "AutoConnect_ToIp", "AutoConnect_ToHostName",
          "TextBoxHostName"}},
    };
    // A class the provider does not know stops the test at once, because its members could not be
    // looked up.
    for (const auto& c : classes) {
        const QMetaObject* found = KVXamlMetaDataProvider::MetaObjectGet(c.name);
        ASSERT_NE(found, nullptr) << c.name;
        for (const char* member : c.members)
            EXPECT_GE(found->indexOfProperty(member), 0) << c.name << " " << member;
    }
}

} // namespace
