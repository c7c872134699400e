// test-labels: ui
// The auto-connect settings page against a settings file and an adapter list of its own.
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "support/KVTestAdapters.h"
#include "support/KVTestKey.h"
#include "support/KVTestSettings.h"
#include "tests/ui/main/KVUiTestManager.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVPageSettingsConnection.h"

#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Dialog messages expected when the typed address belongs to an adapter of this machine, or the
// typed host name is this machine's.
const KVUiMessage kLocalAddress{"Error: Auto - connect", "Invalid address: Local host!"};
const KVUiMessage kLocalHostName{"Error: Auto - connect", "Invalid host name: Local host!"};

// Whether the box is drawn with a red edge, as a person would see it.
bool ShowsRed(QLineEdit* box) {
    // Counts strongly red pixels (red above 200, green and blue below 60) in the rendered box.
    // More than one row's width of them counts as a red edge: for a 120-pixel-wide box, at least
    // 121 are needed, so a few stray pixels do not count.
    const QImage image = box->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                ++red;
        }
    }
    return red > image.width();
}

class KVPageSettingsConnectionTest : public ::testing::Test {
protected:
    // The auto-connect list is a process-wide singleton, so each test starts and ends with it
    // empty.
    void SetUp() override { KVAutoConnectIpList::GetInstance().Clear(); }
    void TearDown() override {
        m_Window.reset();
        // Takes any dialog messages still recorded after the window is gone, so the next test
        // starts with none.
        KVUiContentDialogsTake();
        KVAutoConnectIpList::GetInstance().Clear();
    }

    // The page built over the given store, in a window of its own that has the focus.
    void Open(const json& stored) {
        // Each call replaces the window and page. The store is written before the page is built,
        // so the page loads from it.
        m_Window.reset();
        m_Settings.WriteFile(stored.dump());
        m_Window = std::make_unique<QWidget>();
        m_Window->resize(700, 560);
        auto* layout = new QVBoxLayout(m_Window.get());
        // The layout makes the page a child of m_Window. m_Page is valid only until the next Open
        // or TearDown resets the window.
        m_Page = new KVPageSettingsConnection();
        layout->addWidget(m_Page);
        m_Window->show();
        m_Window->activateWindow();
        KVUiTestApp::Flush();
    }
    const Ui::KVPageSettingsConnection& Form() const { return m_Page->Elements(); }
    // The four octet boxes in address order. Index 0 is the first octet, and ErrorBox and the
    // cases' tipBox use these indexes.
    std::array<QLineEdit*, 4> Octets() const {
        return {Form().textBoxOctet1, Form().textBoxOctet2, Form().textBoxOctet3, Form().textBoxOctet4};
    }
    std::vector<std::string> OctetTexts() const {
        std::vector<std::string> texts;
        for (QLineEdit* box : Octets())
            texts.push_back(box->text().toStdString());
        return texts;
    }
    // Types each string into the box of the same index. A shorter vector leaves the remaining
    // boxes as they are.
    void Type(const std::vector<std::string>& octets) {
        for (size_t i = 0; i < octets.size(); ++i)
            QTest::keyClicks(Octets()[i], QString::fromStdString(octets[i]));
    }
    // Near the left edge: a radio button takes clicks on its mark and text only.
    void Click(QAbstractButton* button) {
        // The flush lets queued work, such as placing the error tip, finish before the caller
        // checks.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        KVUiTestApp::Flush();
    }
    std::vector<std::string> Listed() const {
        std::vector<std::string> labels;
        // Reads column 0 of the list view's model, which is what the user sees, as opposed to the
        // singleton's items.
        QAbstractItemModel* model = Form().listViewIpAddresses->model();
        for (int row = 0; row < model->rowCount(); ++row)
            labels.push_back(model->index(row, 0).data().toString().toStdString());
        return labels;
    }
    // The box shown in error now, or -1 with the tip closed; fails when another box also looks red.
    int ErrorBox() const {
        // Besides finding the red box, each call checks that the tip is open exactly when a box is
        // red, and that it targets that box. The red look and the tip must stay in step.
        int shown = -1;
        for (int i = 0; i < 4; ++i) {
            if (ShowsRed(Octets()[static_cast<size_t>(i)])) {
                EXPECT_EQ(shown, -1) << "boxes " << shown << " and " << i << " are both red";
                shown = i;
            }
        }
        KVTeachingTip* tip = m_Page->ErrorTipGet();
        EXPECT_EQ(tip->IsOpenGet(), shown != -1);
        if (shown != -1) {
            EXPECT_EQ(tip->TargetGet(), Octets()[static_cast<size_t>(shown)]);
        }
        return shown;
    }

    KVTestSettings m_Settings;
    // An adapter of this machine as the page sees it; loopback is no adapter address.
    KVTestAdapters m_Adapters{{KVTestAdapter("eth0", "192.0.2.10", 24)}};
    std::unique_ptr<QWidget> m_Window;
    KVPageSettingsConnection* m_Page = nullptr;
};

TEST_F(KVPageSettingsConnectionTest, AddingAnAddress) {
    const std::string kStored = "10.0.0.1|";
    const struct {
        const char* what;
        std::vector<std::string> octets;
        std::string stored;             // the list afterwards
        std::vector<std::string> boxes; // the octet boxes afterwards
        int tipBox;                     // -1: no tip
        const char* subtitle;
        const char* suggested; // what the tip's button writes
        std::vector<KVUiMessage> messages;
    } cases[] = {
        {"empty first box",
         {"", "168", "0", "1"},
         kStored,
         {"", "168", "0", "1"},
         0,
         "Empty value!",
         "0",
         {}},
        {"first of two empty boxes",
         {"", "1", "1", ""},
         kStored,
         {"", "1", "1", ""},
         0,
         "Empty value!",
         "0",
         {}},
        {"over 255",
         {"192", "168", "0", "300"},
         kStored,
         {"192", "168", "0", "300"},
         3,
         "The value can't exceed 255!",
         "255",
         {}},
        {"leading zeros kept",
         {"192", "168", "001", "20"},
         "10.0.0.1|192.168.001.20|",
         {"", "", "", ""},
         -1,
         "",
         "",
         {}},
        {"duplicate dropped", {"10", "0", "0", "1"}, kStored, {"", "", "", ""}, -1, "", "", {}},
        {"same address, other text",
         {"010", "0", "0", "1"},
         "10.0.0.1|010.0.0.1|",
         {"", "", "", ""},
         -1,
         "",
         "",
         {}},
        {"adapter address", {"192", "0", "2", "10"}, kStored, {"", "", "", ""}, -1, "", "", {kLocalAddress}},
        {"adapter address with leading zeros",
         {"192", "000", "002", "010"},
         kStored,
         {"", "", "", ""},
         -1,
         "",
         "",
         {kLocalAddress}},
        {"loopback", {"127", "0", "0", "1"}, "10.0.0.1|127.0.0.1|", {"", "", "", ""}, -1, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reopens the page over the same one-address store, so no add from an earlier
        // case carries over.
        Open(json{{"AutoConnectType", 1}, {"AutomaticConnectIpList", kStored}});
        Type(c.octets);
        Click(Form().buttonAddIpAddress);

        EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), c.stored);
        // The singleton and the list view must hold the same number of entries after every
        // attempt.
        EXPECT_EQ(KVAutoConnectIpList::GetInstance().Items().size(), Listed().size());
        // Boxes are cleared after an add, a dropped duplicate or a refused local address. They
        // keep their text when an octet is in error.
        EXPECT_EQ(OctetTexts(), c.boxes);
        EXPECT_EQ(KVUiContentDialogsTake(), c.messages);
        ASSERT_EQ(ErrorBox(), c.tipBox);
        if (c.tipBox < 0)
            continue;
        KVTeachingTip* tip = m_Page->ErrorTipGet();
        // The second QLabel child of the tip is read as its subtitle.
        const auto* subtitle = tip->findChildren<QLabel*>().at(1);
        EXPECT_EQ(subtitle->text().toStdString(), c.subtitle);
        // The tip's button puts the suggestion into the box and closes the tip.
        tip->ActionButtonGet()->click();
        KVUiTestApp::Flush();
        QLineEdit* box = Octets()[static_cast<size_t>(c.tipBox)];
        EXPECT_EQ(box->text().toStdString(), c.suggested);
        EXPECT_EQ(ErrorBox(), -1);
        // Focus returns to the corrected box, and the list is unchanged: the action only edits the
        // box and adds nothing.
        EXPECT_TRUE(box->hasFocus());
        EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), c.stored);
    }
}

TEST_F(KVPageSettingsConnectionTest, RemovingSelectedAddresses) {
    Open(json{{"AutoConnectType", 1}, {"AutomaticConnectIpList", "10.0.0.1|10.0.0.2|10.0.0.3|"}});
    EXPECT_EQ(Listed(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    // The file as opened, to show that Remove with nothing selected writes nothing.
    const std::string unchanged = m_Settings.ReadFile(m_Settings.FilePath());

    Click(Form().buttonRemoveIpAddresses);
    EXPECT_EQ(m_Settings.ReadFile(m_Settings.FilePath()), unchanged);

    QListView* list = Form().listViewIpAddresses;
    // A click on the first row, then a Ctrl-click on the third, selects rows 0 and 2 apart.
    // Removing them leaves only 10.0.0.2.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(list->model()->index(2, 0)).center());
    Click(Form().buttonRemoveIpAddresses);
    EXPECT_EQ(Listed(), std::vector<std::string>{"10.0.0.2"});
    EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), "10.0.0.2|");
    EXPECT_EQ(KVAutoConnectIpList::GetInstance().Items(), std::vector<std::string>{"10.0.0.2"});

    list->selectAll();
    Click(Form().buttonRemoveIpAddresses);
    EXPECT_TRUE(Listed().empty());
    // Removing every entry stores an empty string, with no trailing bar.
    EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), "");
    EXPECT_TRUE(KVAutoConnectIpList::GetInstance().Items().empty());
}

TEST_F(KVPageSettingsConnectionTest, ModesEnableTheirControlsAndStoreTheType) {
    // The first three values index buttons[] and equal the AutoConnectType each button sets: 0
    // off, 1 address list, 2 host name.
    enum Button { kOff, kToIp, kToHostName, kNone };
    // Switching between modes 0, 1 and 2 empties the singleton list. Clicking the already chosen
    // button, or choosing the list from the unknown type 7, keeps it, while the stored list text
    // stays in every case.
    const struct {
        int stored;
        Button click;
        int typeAfter;
        bool processListKept; // the loaded list survives the click
    } cases[] = {
        {0, kNone, 0, true},        {1, kNone, 1, true}, {2, kNone, 2, true},        {0, kToIp, 1, false},
        {0, kToHostName, 2, false}, {1, kOff, 0, false}, {1, kToHostName, 2, false}, {2, kToIp, 1, false},
        {2, kOff, 0, false},        {1, kToIp, 1, true}, // already chosen: nothing changes state
        {7, kNone, 7, true},                             // no mode chosen: every control off
        {7, kToIp, 1, true},                             // only the address-list button changes state
    };
    const std::string host = "server.example";
    const std::string list = "10.0.0.1|10.0.0.2|";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " -> " + std::to_string(c.click));
        Open(json{{"AutoConnectType", c.stored},
                  {"AutomaticConnectHostName", host},
                  {"AutomaticConnectIpList", list}});
        const std::string opened = m_Settings.ReadFile(m_Settings.FilePath());
        QRadioButton* buttons[] = {Form().radioButtonAutoConnectOff, Form().radioButtonAutoConnectToIp,
                                   Form().radioButtonAutoConnectToHostName};
        // Without a click the file must be unchanged, so opening with any type, even 7, writes
        // nothing.
        if (c.click != kNone)
            Click(buttons[c.click]);
        else
            EXPECT_EQ(m_Settings.ReadFile(m_Settings.FilePath()), opened) << "opening wrote to the store";

        const int type = c.typeAfter;
        EXPECT_EQ(KVSettings::AutoConnectGet(), type);
        // For type 7 no index matches, so every radio button must be unchecked and every address
        // and host control disabled.
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(buttons[b]->isChecked(), b == type) << "button " << b;
        const bool ip = type == 1;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 Form().listViewIpAddresses, Form().buttonAddIpAddress, Form().buttonRemoveIpAddresses,
                 Form().textBoxOctet1, Form().textBoxOctet2, Form().textBoxOctet3, Form().textBoxOctet4})
            EXPECT_EQ(w->isEnabled(), ip) << w->objectName().toStdString();
        // The list's label is dimmed through an opacity effect, 0.5 when off and 1.0 in list mode,
        // rather than being disabled.
        EXPECT_DOUBLE_EQ(
            static_cast<QGraphicsOpacityEffect*>(Form().textBlockIpAddresses->graphicsEffect())->opacity(),
            ip ? 1.0 : 0.5);
        EXPECT_EQ(Form().textBoxHostName->isEnabled(), type == 2);
        // The targets stay stored in every mode; the page lists them in every mode.
        EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), host);
        EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), list);
        EXPECT_EQ(Form().textBoxHostName->text().toStdString(), host);
        EXPECT_EQ(Listed(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
        EXPECT_EQ(KVAutoConnectIpList::GetInstance().Items().size(), c.processListKept ? 2u : 0u);
    }
}

TEST_F(KVPageSettingsConnectionTest, HostNameIsWrittenBackOnEveryFocusLoss) {
    char own[256] = {};
    // The buffer is zero-filled and one byte is held back, so the name stays terminated.
    // Upper-casing shows the local check ignores case, while the name is stored as typed.
    ASSERT_EQ(::gethostname(own, sizeof(own) - 1), 0);
    const QString ownUpper = QString::fromLocal8Bit(own).toUpper();
    Open(json{{"AutoConnectType", 2}, {"AutomaticConnectHostName", "server.example"}});
    QLineEdit* box = Form().textBoxHostName;

    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, ownUpper);
    // Tab moves focus out of the box, and losing focus triggers both the check and the write.
    QTest::keyClick(box, Qt::Key_Tab);
    // A dialog of the page's own window, whichever window the bridge shows its pages in.
    QWidget* owner = nullptr;
    // The visible dialog is found by its object name; its parent must be the test window.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("KVUiContentDialog") && widget->isVisible())
            owner = widget->parentWidget();
    }
    EXPECT_EQ(owner, m_Window.get());
    EXPECT_EQ(KVUiContentDialogsTake(), std::vector<KVUiMessage>{kLocalHostName});
    // The name is stored even though it is refused with a message.
    EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), ownUpper.toStdString());

    // Left again without an edit: written back, and the message comes again.
    KVSettings::AutoConnectHostName("");
    // The window is activated again before focusing so the box can hold focus; WaitUntil blocks
    // until it does.
    m_Window->activateWindow();
    box->setFocus();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return box->hasFocus(); }));
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(KVUiContentDialogsTake(), std::vector<KVUiMessage>{kLocalHostName});
    EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), ownUpper.toStdString());

    m_Window->activateWindow();
    box->setFocus();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return box->hasFocus(); }));
    box->selectAll();
    QTest::keyClicks(box, "other.example");
    // Focus leaves by a mouse reason rather than Tab. A name not of this machine brings no message
    // and is stored.
    Form().radioButtonAutoConnectToHostName->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(KVUiContentDialogsTake().empty());
    EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), "other.example");
}

TEST_F(KVPageSettingsConnectionTest, ClosingTheTipAfterRepeatedFailuresLeavesNoBoxRed) {
    Open(json{{"AutoConnectType", 1}});
    // With all four boxes empty, Add fails on box 0.
    Click(Form().buttonAddIpAddress);
    EXPECT_EQ(ErrorBox(), 0);
    // The same box fails again while the tip is open, then another one.
    Click(Form().buttonAddIpAddress);
    // Failing again on the same box keeps exactly one box red.
    EXPECT_EQ(ErrorBox(), 0);
    QTest::keyClicks(Form().textBoxOctet1, "10");
    Click(Form().buttonAddIpAddress);
    // Once box 0 is filled, box 1 is the first empty one; it turns red and box 0 must not stay
    // red.
    EXPECT_EQ(ErrorBox(), 1);

    m_Page->ErrorTipGet()->CloseButtonGet()->click();
    KVUiTestApp::Flush();
    EXPECT_EQ(ErrorBox(), -1);
    // Closing sends focus to the box the tip pointed at. Nothing was ever stored.
    EXPECT_TRUE(Form().textBoxOctet2->hasFocus());
    EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), "");

    // Once the page is left, a wrong octet opens nothing.
    m_Page->OnNavigatedFrom();
    Click(Form().buttonAddIpAddress);
    EXPECT_EQ(ErrorBox(), -1);
    EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), "");
}

// The tip says what is wrong with an octet: once an address is added, or the octet boxes are switched
// off with the address list, nothing is, and the tip and the red look go.
TEST_F(KVPageSettingsConnectionTest, ErrorTipGoesWithItsFault) {
    enum After { kAdded, kModeOff, kModeHostName };
    for (After after : {kAdded, kModeOff, kModeHostName}) {
        SCOPED_TRACE(after);
        // Each case starts from a fresh page whose tip is open on box 0.
        Open(json{{"AutoConnectType", 1}});
        Click(Form().buttonAddIpAddress);
        ASSERT_EQ(ErrorBox(), 0);
        switch (after) {
        case kAdded:
            Type({"10", "0", "0", "1"});
            Click(Form().buttonAddIpAddress);
            EXPECT_EQ(Listed(), std::vector<std::string>{"10.0.0.1"});
            EXPECT_EQ(OctetTexts(), (std::vector<std::string>{"", "", "", ""}));
            break;
        case kModeOff:
            // Leaving list mode disables the octet boxes, so the fault can no longer be acted on
            // and the tip must go.
            Click(Form().radioButtonAutoConnectOff);
            break;
        case kModeHostName:
            Click(Form().radioButtonAutoConnectToHostName);
            break;
        }
        EXPECT_EQ(ErrorBox(), -1);
        // A closed tip must also be hidden, not just report IsOpenGet false.
        EXPECT_FALSE(m_Page->ErrorTipGet()->isVisible());
    }
}

// The tip answers the keyboard: Tab from the box it points at reaches its close and action buttons, Space
// and Enter press them; the focus returns to the box.
TEST_F(KVPageSettingsConnectionTest, ErrorTipAnswersTheKeyboard) {
    // Run once for each key that presses the focused action button.
    for (int pressKey : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(pressKey);
        Open(json{{"AutoConnectType", 1}});
        KVTeachingTip* tip = m_Page->ErrorTipGet();
        Type({"192", "168", "0", "300"});
        Click(Form().buttonAddIpAddress);
        ASSERT_EQ(ErrorBox(), 3);
        // The mouse click gives the box real focus, so Tab starts from it.
        QTest::mouseClick(Form().textBoxOctet4, Qt::LeftButton);
        ASSERT_TRUE(Form().textBoxOctet4->hasFocus());
        KVTestKey(Qt::Key_Tab);
        // Although the tip is a widget of its own, Tab from its target box reaches the close
        // button first, then the action button.
        EXPECT_EQ(QApplication::focusWidget(), tip->CloseButtonGet());
        KVTestKey(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), tip->ActionButtonGet());
        KVTestKey(pressKey);
        EXPECT_EQ(ErrorBox(), -1);
        // The action replaced 300 with the suggested 255.
        EXPECT_EQ(Form().textBoxOctet4->text(), "255");
        EXPECT_TRUE(Form().textBoxOctet4->hasFocus());
        // Tab goes on past the tip's hidden buttons.
        KVTestKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Form().buttonAddIpAddress);
        KVTestKey(Qt::Key_Space);
        EXPECT_EQ(Listed(), std::vector<std::string>{"192.168.0.255"});
    }
    // Escape closes it without the action.
    Click(Form().buttonAddIpAddress);
    ASSERT_EQ(ErrorBox(), 0);
    // Escape closes the tip and returns focus to box 0 without writing the suggested 0.
    KVTestKey(Qt::Key_Escape);
    EXPECT_EQ(ErrorBox(), -1);
    EXPECT_TRUE(Form().textBoxOctet1->hasFocus());
    EXPECT_EQ(Form().textBoxOctet1->text(), "");
}

} // namespace
