// test-labels: ui e2e gl net xtest
// The settings page's tips and message boxes in the launched application, used with the user's own hands:
// real key and button events of the X server. A box shows what is stored once its error tip has gone, a
// tip goes with its fault and on a click outside it, every tip and every focus can be seen at every window
// size, and a message box leaves room for its title.
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "tests/ui/settings/KVPageSettingsE2e.h"
#include "ui/settings/KVPageSettingsConnection.h"
#include "ui/settings/KVPageSettingsDisplay.h"
#include "ui/settings/KVPageSettingsRemote.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/KVTestXServer.h"
#include "support/KVTestXUser.h"

namespace {

using json = nlohmann::json;

QRect GlobalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

class KVPageSettingsTipsE2e : public KVPageSettingsE2e {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_User.Valid());
        KVPageSettingsE2e::SetUp();
    }
    void TearDown() override { m_User.ReleaseAll(); }

    // Launched to the settings over this store. Auto-connect to the address list is set once the program
    // runs: set before, it would connect by itself as the program starts.
    KVPageSettings* Launched(App& app, const json& stored = json::object()) {
        m_Surroundings.Settings().WriteFile(stored.dump());
        KVPageSettings* settings = LaunchedToSettings(app);
        KVSettings::AutoConnect(1);
        return settings;
    }
    // The controls of the sub-page shown, a Page.
    template <typename Page>
    static decltype(auto) Form(KVPageSettings* settings) {
        return qobject_cast<Page*>(settings->Elements().frameSettings->ContentGet())->Elements();
    }
    // Waits until the application has had the events of a step, and what they set off.
    void Taken(int events) {
        m_Sent += events;
        ASSERT_TRUE(WaitUntil([&] { return m_Input.Get() >= m_Sent; }))
            << m_Input.Get() << " of " << m_Sent << " key and button events arrived";
        KVUiTestApp::Flush();
    }
    void ClickAt(const QWidget* widget, QPoint at) {
        m_User.Click(widget->mapToGlobal(at));
        Taken(2);
    }
    void Click(const QWidget* widget) { ClickAt(widget, widget->rect().center()); }
    // A check box or radio button takes clicks on its mark and text only.
    void ClickMark(const QAbstractButton* button) { ClickAt(button, QPoint(8, button->height() / 2)); }
    void ClickEntry(KVPageSettings* settings, uint32_t entry) {
        QListView* list = settings->NavigationList();
        ClickAt(list->viewport(),
                list->visualRect(list->model()->index(static_cast<int>(entry), 0)).center());
    }
    void Tap(KeySym key) {
        m_User.Tap(key);
        Taken(2);
    }
    // Digits, small letters, dots and dashes: their keys are named by their own codes.
    void Type(const std::string& text) {
        for (char c : text)
            Tap(static_cast<KeySym>(static_cast<unsigned char>(c)));
    }
    void SelectAll() {
        m_User.Key(XK_Control_L, true);
        m_User.Tap(XK_a);
        m_User.Key(XK_Control_L, false);
        Taken(4);
    }
    // A click into the box, and its text replaced by what is typed.
    void TypeInto(QLineEdit* box, const std::string& text) {
        Click(box);
        ASSERT_TRUE(box->hasFocus());
        SelectAll();
        Type(text);
        ASSERT_EQ(box->text().toStdString(), text);
    }

    KVTestXUser m_User;
    KVInputCount m_Input;
    int m_Sent = 0;
};

// Display sub-page, 1024 x 768 stored: 321 typed into the width box is refused with a tip. However the tip
// closes, the box then shows what is stored: the value from before, unless the user's fix (the suggestion
// or a right value typed) was stored.
TEST_F(KVPageSettingsTipsE2e, ABoxShowsWhatIsStoredOnceItsErrorTipCloses) {
    App app;
    KVPageSettings* settings = Launched(app, {{"NativeResolutionEnabled", true},
                                              {"CustomResolutionEnabled", true},
                                              {"CustomResolutionWidth", 1024},
                                              {"CustomResolutionHeight", 768}});
    ASSERT_NE(settings, nullptr);
    enum Close {
        kOtherBox,
        kCloseButton,
        kEscape,
        kClickOutside,
        kBoxHidden,
        kResetWarning,
        kSuggestion,
        kFixTyped
    };
    const struct {
        const char* what;
        Close close;
        const char* width; // shown and stored afterwards
    } cases[] = {
        {"the height box refused next", kOtherBox, "1024"},
        {"its close button", kCloseButton, "1024"},
        {"Escape", kEscape, "1024"},
        {"a click outside", kClickOutside, "1024"},
        {"the custom size off and on again", kBoxHidden, "1024"},
        {"the reset warning opening", kResetWarning, "1024"},
        {"its suggestion", kSuggestion, "320"},
        {"a right width typed into the box, then Escape", kFixTyped, "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KVSettings::CustomResolutionWidth(1024);
        // The sub-page built afresh from the store.
        ClickEntry(settings, KV_SETTINGS_ENTRY_AUDIO);
        ClickEntry(settings, KV_SETTINGS_ENTRY_DISPLAY);
        auto* page = qobject_cast<KVPageSettingsDisplay*>(settings->Elements().frameSettings->ContentGet());
        ASSERT_NE(page, nullptr);
        const Ui::KVPageSettingsDisplay& d = page->Elements();
        QLineEdit* width = d.textBoxCustomResolutionWidth;
        QLineEdit* height = d.textBoxCustomResolutionHeight;
        KVTeachingTip* tip = page->ErrorTipGet();
        ASSERT_NO_FATAL_FAILURE(TypeInto(width, "321"));
        Tap(XK_Tab);
        ASSERT_TRUE(tip->IsOpenGet());
        ASSERT_TRUE(height->hasFocus());
        ASSERT_TRUE(KVPageSettingsDisplay::ErrorLookGet(width));

        switch (c.close) {
        case kOtherBox:
            SelectAll();
            Type("1");
            Tap(XK_Tab);
            ASSERT_EQ(tip->TargetGet(), height);
            break;
        case kCloseButton:
            Click(tip->CloseButtonGet());
            break;
        case kEscape:
            Tap(XK_Escape);
            break;
        case kClickOutside:
            ClickMark(d.toggleSwitchNativeResolution);
            EXPECT_FALSE(KVSettings::NativeResolutionEnabledGet()) << "the click was taken from the switch";
            KVSettings::NativeResolutionEnabled(true);
            break;
        case kBoxHidden:
            ClickMark(d.toggleSwitchCustomResolution);
            ASSERT_FALSE(width->isVisible());
            ClickMark(d.toggleSwitchCustomResolution);
            ASSERT_TRUE(width->isVisible());
            break;
        case kResetWarning:
            ClickEntry(settings, KV_SETTINGS_ENTRY_RESET);
            ASSERT_TRUE(settings->ResetTipGet()->IsOpenGet());
            EXPECT_FALSE(tip->IsOpenGet());
            Tap(XK_Escape);
            ASSERT_FALSE(settings->ResetTipGet()->IsOpenGet());
            break;
        case kSuggestion:
            Click(tip->ActionButtonGet());
            break;
        case kFixTyped:
            Click(width);
            ASSERT_TRUE(width->hasFocus());
            ASSERT_TRUE(tip->IsOpenGet()) << "a click into its box closed the tip";
            SelectAll();
            Type("1000");
            Tap(XK_Escape);
            break;
        }
        EXPECT_EQ(width->text().toStdString(), c.width);
        EXPECT_EQ(std::to_string(KVSettings::CustomResolutionWidthGet()), c.width);
        EXPECT_FALSE(KVPageSettingsDisplay::ErrorLookGet(width));
        EXPECT_EQ(KVSettings::CustomResolutionHeightGet(), 768u);
        const bool heightRefused = c.close == kOtherBox;
        EXPECT_EQ(tip->IsOpenGet(), heightRefused);
        EXPECT_EQ(height->text().toStdString(), heightRefused ? "1" : "768");
        EXPECT_EQ(KVPageSettingsDisplay::ErrorLookGet(height), heightRefused);
    }
    app.Teardown();
}

// Connection sub-page, address-list mode: the octet tip goes, with its red look, as soon as its box holds
// an octet, so its action can no longer put the suggestion over it; the address then adds.
TEST_F(KVPageSettingsTipsE2e, OctetTipGoesOnceItsBoxHoldsAnOctet) {
    App app;
    KVPageSettings* settings = Launched(app);
    ASSERT_NE(settings, nullptr);
    ClickEntry(settings, KV_SETTINGS_ENTRY_CONNECTION);
    auto* page = qobject_cast<KVPageSettingsConnection*>(settings->Elements().frameSettings->ContentGet());
    ASSERT_NE(page, nullptr);
    const Ui::KVPageSettingsConnection& c = page->Elements();
    KVTeachingTip* tip = page->ErrorTipGet();
    const auto message = [tip] { return tip->findChildren<QLabel*>().at(1)->text().toStdString(); };

    ASSERT_NO_FATAL_FAILURE(TypeInto(c.textBoxOctet1, "192"));
    Click(c.buttonAddIpAddress);
    ASSERT_TRUE(tip->IsOpenGet());
    ASSERT_EQ(tip->TargetGet(), c.textBoxOctet2);
    EXPECT_EQ(message(), "Empty value!");
    Click(c.textBoxOctet2);
    EXPECT_TRUE(tip->IsOpenGet());
    Type("168");
    EXPECT_FALSE(tip->IsOpenGet());
    EXPECT_FALSE(KVSettingsErrorBox::LookGet(c.textBoxOctet2));
    Tap(XK_Tab);
    EXPECT_TRUE(c.textBoxOctet3->hasFocus());
    EXPECT_FALSE(tip->IsOpenGet());
    EXPECT_EQ(c.textBoxOctet2->text(), "168");

    // Too large, then mended by a key that takes a digit away.
    Type("0");
    Tap(XK_Tab);
    Type("300");
    Click(c.buttonAddIpAddress);
    ASSERT_TRUE(tip->IsOpenGet());
    ASSERT_EQ(tip->TargetGet(), c.textBoxOctet4);
    EXPECT_EQ(message(), "The value can't exceed 255!");
    ClickAt(c.textBoxOctet4, QPoint(c.textBoxOctet4->width() - 4, c.textBoxOctet4->height() / 2));
    Tap(XK_BackSpace);
    EXPECT_EQ(c.textBoxOctet4->text(), "30");
    EXPECT_FALSE(tip->IsOpenGet());
    EXPECT_FALSE(KVSettingsErrorBox::LookGet(c.textBoxOctet4));
    Click(c.buttonAddIpAddress);
    EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), "192.168.0.30|");
    app.Teardown();
}

// Every tip of the settings closes on a click outside it, as its close button closes it, and the click goes
// on to what it hit; a click into the box or entry it points at leaves it open.
TEST_F(KVPageSettingsTipsE2e, TipsCloseOnAClickOutsideAndTheClickGoesOn) {
    App app;
    KVPageSettings* settings = Launched(
        app,
        {{"CustomResolutionEnabled", true}, {"AutomaticConnectIpList", "10.0.0.1|"}, {"JpegQuality", 40.0}});
    ASSERT_NE(settings, nullptr);
    const struct {
        const char* what;
        uint32_t entry;
        std::function<void()> open;
        std::function<void()> inside; // a click into the target; none where that opens something else
        std::function<void()> outside;
        std::function<bool()> clickTaken;
    } cases[] = {
        {"error tip", KV_SETTINGS_ENTRY_DISPLAY,
         [&] {
             TypeInto(Form<KVPageSettingsDisplay>(settings).textBoxCustomResolutionWidth, "321");
             Tap(XK_Tab);
         },
         [&] { Click(Form<KVPageSettingsDisplay>(settings).textBoxCustomResolutionWidth); },
         [&] { ClickMark(Form<KVPageSettingsDisplay>(settings).toggleSwitchNativeResolution); },
         [] { return !KVSettings::NativeResolutionEnabledGet(); }},
        {"low-resolution tip", KV_SETTINGS_ENTRY_DISPLAY,
         [&] {
             Click(Form<KVPageSettingsDisplay>(settings).textBoxCustomResolutionHeight);
             Tap(XK_Tab);
             Tap(XK_Home);
         },
         nullptr, [&] { ClickMark(Form<KVPageSettingsDisplay>(settings).toggleSwitchNativeResolution); },
         [] { return !KVSettings::NativeResolutionEnabledGet(); }},
        {"reset warning", KV_SETTINGS_ENTRY_DISPLAY, [&] { ClickEntry(settings, KV_SETTINGS_ENTRY_RESET); },
         [&] { ClickEntry(settings, KV_SETTINGS_ENTRY_RESET); },
         [&] { ClickEntry(settings, KV_SETTINGS_ENTRY_AUDIO); },
         [&] {
             return settings->Elements().textBlockHeader->text() == "Audio" &&
                    KVSettings::CompressionJpegQualityGet() == 40.0;
         }},
        {"octet tip", KV_SETTINGS_ENTRY_CONNECTION,
         [&] { Click(Form<KVPageSettingsConnection>(settings).buttonAddIpAddress); },
         [&] { Click(Form<KVPageSettingsConnection>(settings).textBoxOctet1); },
         [&] {
             QListView* list = Form<KVPageSettingsConnection>(settings).listViewIpAddresses;
             ClickAt(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
         },
         [&] {
             return Form<KVPageSettingsConnection>(settings)
                 .listViewIpAddresses->selectionModel()
                 ->hasSelection();
         }},
        {"end combination tip", KV_SETTINGS_ENTRY_REMOTE,
         [&] {
             ClickMark(Form<KVPageSettingsRemote>(settings).checkBoxEndKeyAlt);
             Click(Form<KVPageSettingsRemote>(settings).buttonUpdateRemoteControlEndKeyCombo);
         },
         [&] { Click(Form<KVPageSettingsRemote>(settings).buttonUpdateRemoteControlEndKeyCombo); },
         [&] { ClickMark(Form<KVPageSettingsRemote>(settings).checkBoxEndKeyCtrl); },
         [&] { return Form<KVPageSettingsRemote>(settings).checkBoxEndKeyCtrl->isChecked(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KVSettings::NativeResolutionEnabled(true);
        ClickEntry(settings, KV_SETTINGS_ENTRY_COMPRESSION);
        ClickEntry(settings, c.entry);
        ASSERT_NO_FATAL_FAILURE(c.open());
        std::vector<KVTeachingTip*> open;
        for (KVTeachingTip* tip : settings->findChildren<KVTeachingTip*>())
            if (tip->IsOpenGet())
                open.push_back(tip);
        ASSERT_EQ(open.size(), 1u);
        KVTeachingTip* tip = open[0];
        // On the tip itself, away from its buttons.
        ClickAt(tip, QPoint(tip->width() / 2, tip->height() / 2));
        EXPECT_TRUE(tip->IsOpenGet()) << "a click on the tip closed it";
        if (c.inside) {
            c.inside();
            EXPECT_TRUE(tip->IsOpenGet()) << "a click into its target closed it";
        }
        ASSERT_FALSE(c.clickTaken());
        c.outside();
        EXPECT_FALSE(tip->IsOpenGet());
        EXPECT_TRUE(c.clickTaken()) << "the click outside was swallowed";
    }
    app.Teardown();
}

// At every size the window allows, each tip of the display and connection sub-pages, the end combination
// tip and the reset warning, opened by the keys and clicks of a user, lies whole inside what can be seen of
// the page, its title and buttons whole inside it, and points at its target from the edge facing it.
TEST_F(KVPageSettingsTipsE2e, TipsStayWholeInTheVisiblePartOfThePage) {
    App app;
    KVPageSettings* settings = Launched(app, {{"CustomResolutionEnabled", true}});
    ASSERT_NE(settings, nullptr);
    // The octets by the keys alone, the one at `empty` left empty, and Add pressed.
    const auto octets = [&](int empty) {
        Click(Form<KVPageSettingsConnection>(settings).textBoxOctet1);
        for (int i = 0; i < 4; ++i) {
            SelectAll();
            if (i == empty)
                Tap(XK_BackSpace);
            else
                Type("10");
            Tap(XK_Tab);
        }
        ASSERT_TRUE(Form<KVPageSettingsConnection>(settings).buttonAddIpAddress->hasFocus());
        Tap(XK_space);
    };
    const struct {
        const char* what;
        uint32_t entry;
        std::function<void()> open;
    } cases[] = {
        {"width", KV_SETTINGS_ENTRY_DISPLAY,
         [&] {
             TypeInto(Form<KVPageSettingsDisplay>(settings).textBoxCustomResolutionWidth, "1");
             Tap(XK_Tab);
         }},
        {"height", KV_SETTINGS_ENTRY_DISPLAY,
         [&] {
             TypeInto(Form<KVPageSettingsDisplay>(settings).textBoxCustomResolutionHeight, "1");
             Tap(XK_Tab);
         }},
        {"low resolution", KV_SETTINGS_ENTRY_DISPLAY,
         [&] {
             Click(Form<KVPageSettingsDisplay>(settings).textBoxCustomResolutionHeight);
             Tap(XK_Tab);
             Tap(XK_Home);
         }},
        {"octet 1", KV_SETTINGS_ENTRY_CONNECTION, [&] { octets(0); }},
        {"octet 2", KV_SETTINGS_ENTRY_CONNECTION, [&] { octets(1); }},
        {"octet 3", KV_SETTINGS_ENTRY_CONNECTION, [&] { octets(2); }},
        {"octet 4", KV_SETTINGS_ENTRY_CONNECTION, [&] { octets(3); }},
        {"end combination", KV_SETTINGS_ENTRY_REMOTE,
         [&] {
             ClickMark(Form<KVPageSettingsRemote>(settings).checkBoxEndKeyAlt);
             Form<KVPageSettingsRemote>(settings).checkBoxEndKeyAlt->setFocus(Qt::MouseFocusReason);
             while (!Form<KVPageSettingsRemote>(settings).buttonUpdateRemoteControlEndKeyCombo->hasFocus() &&
                    !HasFailure())
                 Tap(XK_Tab);
             Tap(XK_space);
             KVSettings::RemoteControlEndKeyCombo_AltEnabled(true);
         }},
        {"reset", KV_SETTINGS_ENTRY_DISPLAY, [&] { ClickEntry(settings, KV_SETTINGS_ENTRY_RESET); }},
    };
    QWidget* window = app.WindowGet();
    for (const QSize size : {window->minimumSize(), QSize(640, 560), QSize(800, 600), QSize(1280, 800)}) {
        window->resize(size);
        ASSERT_TRUE(WaitUntil([&] { return window->size() == size; }));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()) + " x " +
                         std::to_string(size.height()));
            ClickEntry(settings, KV_SETTINGS_ENTRY_COMPRESSION);
            ClickEntry(settings, c.entry);
            ASSERT_NO_FATAL_FAILURE(c.open());
            KVTeachingTip* tip = nullptr;
            for (KVTeachingTip* t : settings->findChildren<KVTeachingTip*>())
                if (t->IsOpenGet())
                    tip = t;
            ASSERT_NE(tip, nullptr);
            const QRect box = GlobalRect(tip);
            QWidget* viewport = settings->Elements().frameSettings->viewport();
            const QRect seen = GlobalRect(viewport->isAncestorOf(tip) ? viewport : settings);
            EXPECT_TRUE(seen.contains(box))
                << "tip " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
                << " outside " << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height();
            for (QWidget* part : tip->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (part->isVisible()) {
                    EXPECT_TRUE(tip->rect().contains(part->geometry())) << part->objectName().toStdString();
                }
            }
            const QRect target = GlobalRect(tip->TargetGet());
            EXPECT_TRUE(seen.contains(target.center()));
            // The arrow, half a rounded corner and half its own width from the tip's ends, at the middle of
            // the target, on the edge facing it.
            EXPECT_GE(target.center().x(), box.left() + 15);
            EXPECT_LE(target.center().x(), box.right() - 15);
            EXPECT_TRUE(box.top() == target.bottom() + 1 || box.bottom() + 1 == target.top());
            Tap(XK_Escape);
            ASSERT_FALSE(tip->IsOpenGet());
        }
    }
    app.Teardown();
}

// Every stop of Tab shows that it has the focus, plainly: each control reached from the back button round
// to it again, on every sub-page, the connection sub-page with its address list empty and filled. What
// counts is what changes on the screen as the focus comes.
TEST_F(KVPageSettingsTipsE2e, EveryTabStopShowsItsFocus) {
    App app;
    KVPageSettings* settings = Launched(app, {{"CustomResolutionEnabled", true}});
    ASSERT_NE(settings, nullptr);
    QWidget* window = app.WindowGet();
    QWidget* back = settings->Elements().buttonBack;
    const struct {
        uint32_t entry;
        std::vector<std::string> addresses;
    } cases[] = {
        {KV_SETTINGS_ENTRY_COMPRESSION, {}}, {KV_SETTINGS_ENTRY_DISPLAY, {}},
        {KV_SETTINGS_ENTRY_AUDIO, {}},       {KV_SETTINGS_ENTRY_REMOTE, {}},
        {KV_SETTINGS_ENTRY_CONNECTION, {}},  {KV_SETTINGS_ENTRY_CONNECTION, {"10.0.0.1", "10.0.0.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entry) + " with " + std::to_string(c.addresses.size()) + " addresses");
        KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
        list.Clear();
        for (const std::string& address : c.addresses)
            list.Add(address);
        KVSettings::AutoConnectIpAddresList(list);
        ClickEntry(settings, c.entry == KV_SETTINGS_ENTRY_AUDIO ? KV_SETTINGS_ENTRY_COMPRESSION
                                                                : KV_SETTINGS_ENTRY_AUDIO);
        ClickEntry(settings, c.entry);
        // The page with no focus at all, to tell what the focus adds.
        QApplication::focusWidget()->clearFocus();
        KVUiTestApp::Flush();
        const QImage plain = window->grab().toImage();
        int stops = 0;
        do {
            Tap(XK_Tab);
            QWidget* stop = QApplication::focusWidget();
            ASSERT_NE(stop, nullptr);
            const std::string name =
                std::string(stop->metaObject()->className()) + " " + stop->objectName().toStdString();
            // A list shows it on its current row.
            QRect mark = GlobalRect(stop);
            if (auto* view = qobject_cast<QAbstractItemView*>(stop)) {
                const QRect row = view->visualRect(view->currentIndex());
                mark = QRect(view->viewport()->mapToGlobal(row.topLeft()), row.size());
            }
            mark = QRect(window->mapFromGlobal(mark.topLeft()), mark.size()).adjusted(-3, -3, 3, 3);
            const QImage focused = window->grab().toImage();
            const qreal scale = focused.devicePixelRatio();
            // Plainly: a hundred pixels or more changed by a third of their range (the edge a focused box
            // takes on is about 130).
            int changed = 0;
            for (int y = int(mark.top() * scale); y <= int(mark.bottom() * scale); ++y)
                for (int x = int(mark.left() * scale); x <= int(mark.right() * scale); ++x) {
                    const QColor a = plain.pixelColor(x, y);
                    const QColor b = focused.pixelColor(x, y);
                    if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())}) >= 80)
                        ++changed;
                }
            EXPECT_GE(changed, int(100 * scale * scale)) << name;
            ++stops;
        } while ((stops == 1 || QApplication::focusWidget() != back) && stops < 40);
        EXPECT_EQ(QApplication::focusWidget(), back);
    }
    app.Teardown();
}

// The message boxes leave room for their title: a window manager's title bar, with the window's icon and
// three buttons beside it, cuts a title wider than the box.
TEST_F(KVPageSettingsTipsE2e, MessageBoxesAreAsWideAsTheirTitles) {
    char own[256] = {};
    ASSERT_EQ(::gethostname(own, sizeof(own) - 1), 0);
    App app;
    KVPageSettings* settings = Launched(app);
    ASSERT_NE(settings, nullptr);
    KVSettings::AutoConnect(2);
    KVSettings::AutoConnectHostName(own);
    ClickEntry(settings, KV_SETTINGS_ENTRY_CONNECTION);
    const auto shown = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                return box;
        return static_cast<QMessageBox*>(nullptr);
    };
    // Left with this machine's name, then the page left with it. The window the box blocks does not take the
    // rest of what opened it: the box's showing is the sign that it was taken.
    Click(Form<KVPageSettingsConnection>(settings).textBoxHostName);
    const std::vector<std::function<void()>> steps = {
        [&] { m_User.Tap(XK_Tab); },
        [&] { m_User.Click(settings->Elements().buttonBack->mapToGlobal(QPoint(4, 4))); },
    };
    for (const auto& step : steps) {
        step();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (box = shown()) != nullptr; }));
        EXPECT_EQ(box->windowTitle(), "Error: Auto - connect");
        QFont font = box->font();
        font.setBold(true);
        const QFontMetrics title(font);
        // The title, and four squares two lines high: the icon and the buttons.
        EXPECT_GE(box->width(), title.horizontalAdvance(box->windowTitle()) + 8 * title.height())
            << box->text().toStdString();
        box->close();
        ASSERT_TRUE(WaitUntil([&] { return shown() == nullptr; }));
    }
    app.Teardown();
}

} // namespace

int main(int argc, char** argv) {
    return KVTestMainOnOwnXServer(argc, argv);
}
