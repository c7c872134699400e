// test-labels: ui e2e gl net xtest
// Remote control on the display page of the launched application, driven as a user drives it: real key,
// button and wheel events made by the X server's test extension, checked by what the fake server
// receives. The test runs its own X server: it moves the keyboard focus between windows, which would
// disturb other tests sharing a display.
#include "core/settings/KVSettings.h"
#include "engine/input/KVKeyHub.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QApplication>
#include <QCheckBox>

#include <gtest/gtest.h>

// Xlib's names clash with Qt's: only this part of the file sees them.
#include "ui/main/pages/KVPageDisplayUserFixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The wire's packet types and the flags of its input records.
constexpr uint32_t kTypeMouse = 10;
constexpr uint32_t kTypeKeyboard = 11;
constexpr uint32_t kKeyUp = 0x2;
constexpr uint32_t kMouseWheel = 0x800;

// A key as the server receives it: virtual key, scan code, down or up.
struct KeyRecord {
    uint32_t Vk, Scan;
    bool Up;
    bool operator==(const KeyRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyRecord& k) {
    return out << "{vk 0x" << std::hex << k.Vk << ", scan 0x" << k.Scan << std::dec
               << (k.Up ? ", up}" : ", down}");
}

// What the standard US keyboard map's keys are on the server's side.
struct KeyOf {
    KeySym Sym;
    uint32_t Vk, Scan;
};
constexpr KeyOf kAlt{XK_Alt_L, 0x12, 0x38};
constexpr KeyOf kShift{XK_Shift_L, 0x10, 0x2A};
constexpr KeyOf kLetterK{XK_k, 0x4B, 0x25};
constexpr KeyOf kLetterA{XK_a, 0x41, 0x1E};
constexpr KeyOf kEnter{XK_Return, 0x0D, 0x1C};

struct Step {
    KeyOf Key;
    bool Down;
};

class KVPageDisplayRemoteInputE2e : public KVPageDisplayUserTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KVPageDisplayUserTest::SetUp());
        KVSettings::RemoteControlStartTipHide(true);
        KVSettings::RemoteControlStopTipHide(true);
        KVSettings::MouseOutput(0);
        KVSettings::KeyboardEnabled(false);
    }

    // The application, connected, on the display page with the keyboard focus in its window.
    void Launch() {
        ASSERT_NO_FATAL_FAILURE(AppLaunch());
        ASSERT_NO_FATAL_FAILURE(DisplayConnect());
        FocusApplication();
    }

    void FocusApplication() {
        m_User.Focus(static_cast<Window>(m_App.WindowGet()->winId()));
        ASSERT_TRUE(WaitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    }

    void FocusOther() {
        const Window other = m_User.Other();
        ASSERT_NE(other, 0u);
        m_User.Focus(other);
        ASSERT_TRUE(WaitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
        // The application's ungrab travels on its own connection: keys typed before the X server has it
        // would still go to the application.
        ASSERT_TRUE(WaitUntil([&] { return m_User.KeyboardFree(); }));
    }

    // A click on the picture starts remote control (the start tip is switched off).
    void RemoteControlStart() {
        ASSERT_EQ(m_Display->RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);
        m_User.Click(PanelCentre());
        ASSERT_TRUE(WaitUntil([&] { return m_Display->RemoteControlledStateGet() == KV_RC_PAGE_ACTIVE; }));
    }

    void Press(const std::vector<Step>& steps) {
        for (const Step& s : steps)
            m_User.Key(s.Key.Sym, s.Down);
    }

    // Everything the client sent before the answer to this ping has reached the server.
    void SentFlush() {
        const size_t replies = m_Link->PacketCount(KV_FAKE_TYPE_PING);
        ASSERT_TRUE(m_Link->SendPing(1));
        ASSERT_TRUE(WaitUntil([&] { return m_Link->PacketCount(KV_FAKE_TYPE_PING) > replies; }));
    }

    // The packets of a type received from the from-th packet (of any type) on.
    std::vector<KVFakePacket> PacketsSince(size_t from, uint32_t type) const {
        const std::vector<KVFakePacket> all = m_Link->Packets();
        std::vector<KVFakePacket> found;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].HeaderType == type)
                found.push_back(all[i]);
        return found;
    }

    std::vector<KeyRecord> KeysSince(size_t from) const {
        std::vector<KeyRecord> keys;
        for (const KVFakePacket& p : PacketsSince(from, kTypeKeyboard))
            keys.push_back(
                {p.Keyboard().VKeyCode, p.Keyboard().ScanCode, (p.Keyboard().Flags & kKeyUp) != 0});
        return keys;
    }

    size_t PacketCount() const { return m_Link->Packets().size(); }

    // The virtual keys the server holds down after these records.
    static std::set<uint32_t> HeldAfter(const std::vector<KeyRecord>& keys) {
        std::set<uint32_t> held;
        for (const KeyRecord& k : keys) {
            if (k.Up)
                held.erase(k.Vk);
            else
                held.insert(k.Vk);
        }
        return held;
    }

    static std::vector<KeyRecord> RecordsOf(const std::vector<Step>& steps) {
        std::vector<KeyRecord> records;
        for (const Step& s : steps)
            records.push_back({s.Key.Vk, s.Key.Scan, !s.Down});
        return records;
    }
};

TEST_F(KVPageDisplayRemoteInputE2e, EndCombinationInEveryOrderEndsAndLeavesNoKeyHeld) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    // Alt with Shift held is Meta in the standard X keyboard map; the server must still get Alt.
    struct Row {
        const char* Name;
        std::vector<Step> Steps;
    };
    const Row rows[] = {
        {"Alt, Shift down; Shift, Alt up", {{kAlt, true}, {kShift, true}, {kShift, false}, {kAlt, false}}},
        {"Alt, Shift down; Alt, Shift up", {{kAlt, true}, {kShift, true}, {kAlt, false}, {kShift, false}}},
        {"Shift, Alt down; Shift, Alt up", {{kShift, true}, {kAlt, true}, {kShift, false}, {kAlt, false}}},
        {"Shift, Alt, a letter down; Alt, Shift up",
         {{kShift, true}, {kAlt, true}, {kLetterK, true}, {kLetterK, false}, {kAlt, false}, {kShift, false}}},
    };
    for (const bool forwarding : {true, false}) {
        KVSettings::KeyboardEnabled(forwarding);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + (forwarding ? ", keyboard forwarded" : ", not forwarded"));
            ASSERT_NO_FATAL_FAILURE(RemoteControlStart());
            const size_t from = PacketCount();
            Press(row.Steps);
            ASSERT_TRUE(
                WaitUntil([&] { return m_Display->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED; }));
            ASSERT_NO_FATAL_FAILURE(SentFlush());
            const std::vector<KeyRecord> keys = KeysSince(from);
            EXPECT_EQ(keys, forwarding ? RecordsOf(row.Steps) : std::vector<KeyRecord>());
            EXPECT_TRUE(HeldAfter(keys).empty());
        }
    }
}

TEST_F(KVPageDisplayRemoteInputE2e, KeysTypedWhileAnotherWindowIsActiveReachNoServer) {
    KVSettings::KeyboardEnabled(true);
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(RemoteControlStart());
    const size_t from = PacketCount();
    m_User.Key(XK_Shift_L, true);
    ASSERT_TRUE(WaitUntil([&] { return KeysSince(from).size() == 1; }));

    // The user turns to another program and types there, letting go of Shift too.
    ASSERT_NO_FATAL_FAILURE(FocusOther());
    for (KeySym key : {XK_a, XK_b, XK_c})
        m_User.Tap(key);
    m_User.Key(XK_Shift_L, false);
    EXPECT_TRUE(WaitUntil([&] { return m_User.OtherKeyPresses() == 3 && m_User.OtherKeyReleases() == 4; }))
        << m_User.OtherKeyPresses() << " presses, " << m_User.OtherKeyReleases() << " releases";
    ASSERT_NO_FATAL_FAILURE(SentFlush());
    // Shift went up on the server when the application lost the foreground; nothing typed elsewhere came.
    EXPECT_EQ(KeysSince(from), (std::vector<KeyRecord>{{0x10, 0x2A, false}, {0x10, 0x2A, true}}));
    EXPECT_EQ(m_Display->RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);

    // Back in the application, keys are forwarded again.
    ASSERT_NO_FATAL_FAILURE(FocusApplication());
    const size_t back = PacketCount();
    m_User.Tap(kLetterA.Sym);
    ASSERT_TRUE(WaitUntil([&] { return KeysSince(back).size() == 2; }));
    EXPECT_EQ(KeysSince(back), RecordsOf({{kLetterA, true}, {kLetterA, false}}));
    Press({{kAlt, true}, {kShift, true}, {kShift, false}, {kAlt, false}});
    ASSERT_TRUE(WaitUntil([&] { return m_Display->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED; }));
    EXPECT_EQ(m_User.OtherKeyPresses(), 3);
}

TEST_F(KVPageDisplayRemoteInputE2e, KeysLetGoInAnotherWindowCompleteNoCombination) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    int heard = 0;
    KVKeyHub* hub = KVKeyHub::For(m_Display);
    const uint64_t token =
        hub->AcceleratorKeyActivatedAdd([&](const KVAcceleratorKeyEventArgs&) { ++heard; });
    struct Row {
        const char* Name;
        bool RemoteControl;
        bool (*Changed)(KVPageDisplay* page);
    };
    const Row rows[] = {
        {"full screen by Alt+Enter", false, [](KVPageDisplay*) { return KVSettings::FullscreenGet(); }},
        {"the end combination", true,
         [](KVPageDisplay* page) { return page->RemoteControlledStateGet() != KV_RC_PAGE_ACTIVE; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.RemoteControl) {
            ASSERT_NO_FATAL_FAILURE(RemoteControlStart());
        }
        // Alt held here, let go in another window (Alt+Tab), then Enter, Shift and Alt each alone.
        heard = 0;
        m_User.Key(XK_Alt_L, true);
        ASSERT_TRUE(WaitUntil([&] { return heard == 1; }));
        ASSERT_NO_FATAL_FAILURE(FocusOther());
        m_User.Key(XK_Alt_L, false);
        ASSERT_TRUE(WaitUntil([&] { return m_User.OtherKeyReleases() > 0; }));
        ASSERT_NO_FATAL_FAILURE(FocusApplication());
        for (KeySym key : {XK_Return, XK_Shift_L, XK_Alt_L})
            m_User.Tap(key);
        ASSERT_TRUE(WaitUntil([&] { return heard == 7; })) << heard;
        EXPECT_FALSE(row.Changed(m_Display));
    }
    // Held together here, the keys still work.
    Press({{kAlt, true}, {kShift, true}, {kShift, false}, {kAlt, false}});
    ASSERT_TRUE(WaitUntil([&] { return m_Display->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED; }));

    // Forwarded, the whole end combination held here and let go elsewhere: the server gets the keys up, and
    // remote control goes on.
    KVSettings::KeyboardEnabled(true);
    ASSERT_NO_FATAL_FAILURE(RemoteControlStart());
    const size_t from = PacketCount();
    Press({{kAlt, true}, {kShift, true}});
    ASSERT_TRUE(WaitUntil([&] { return KeysSince(from).size() == 2; }));
    ASSERT_NO_FATAL_FAILURE(FocusOther());
    Press({{kAlt, false}, {kShift, false}});
    ASSERT_NO_FATAL_FAILURE(FocusApplication());
    ASSERT_NO_FATAL_FAILURE(SentFlush());
    EXPECT_EQ(KeysSince(from).size(), 4u);
    EXPECT_TRUE(HeldAfter(KeysSince(from)).empty());
    EXPECT_EQ(m_Display->RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);
    Press({{kAlt, true}, {kShift, true}, {kShift, false}, {kAlt, false}});
    ASSERT_TRUE(WaitUntil([&] { return m_Display->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED; }));
    Press({{kAlt, true}, {kEnter, true}, {kEnter, false}, {kAlt, false}});
    EXPECT_TRUE(WaitUntil([] { return KVSettings::FullscreenGet(); }));
    hub->Remove(token);
}

TEST_F(KVPageDisplayRemoteInputE2e, WheelTurnsReachTheServerWithAltHeld) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(RemoteControlStart());
    struct Row {
        const char* Name;
        bool Alt;
        bool Up;
        int32_t Delta;
    };
    const Row rows[] = {
        {"up", false, true, 120},
        {"down", false, false, -120},
        {"up with Alt held", true, true, 120},
        {"down with Alt held", true, false, -120},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const size_t from = PacketCount();
        if (row.Alt)
            m_User.Key(XK_Alt_L, true);
        m_User.WheelTurn(row.Up);
        if (row.Alt)
            m_User.Key(XK_Alt_L, false);
        std::vector<KVFakePacket> turns;
        EXPECT_TRUE(WaitUntil([&] {
            turns.clear();
            for (const KVFakePacket& p : PacketsSince(from, kTypeMouse))
                if (p.Mouse().ButtonFlags == kMouseWheel)
                    turns.push_back(p);
            return !turns.empty();
        }));
        ASSERT_NO_FATAL_FAILURE(SentFlush());
        ASSERT_EQ(turns.size(), 1u);
        EXPECT_EQ(static_cast<int32_t>(turns[0].Mouse().ButtonData), row.Delta);
    }
}

TEST_F(KVPageDisplayRemoteInputE2e, StartTipSwitchTakesNoFocus) {
    KVSettings::RemoteControlStartTipHide(false);
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_User.Click(PanelCentre());
    KVTeachingTip* tip = m_Display->StartTipGet();
    QCheckBox* toggle = m_Display->StartTipHideSwitchGet();
    ASSERT_TRUE(WaitUntil([&] { return tip->IsOpenGet() && toggle->isVisible(); }));
    KVUiTestApp::Flush();
    QWidget* focus = QApplication::focusWidget();
    m_User.Click(toggle->mapToGlobal(toggle->rect().center()));
    ASSERT_TRUE(WaitUntil([&] { return toggle->isChecked(); }));
    EXPECT_NE(QApplication::focusWidget(), toggle);
    EXPECT_EQ(QApplication::focusWidget(), focus);
}

} // namespace

int main(int argc, char** argv) {
    return KVTestMainOnOwnXServer(argc, argv);
}
