/*
 * Drives remote-control mode. Initialize stores the input element and renderer once; Activate
 * builds the end combination, registers the pointer entry point and creates the outputs and
 * keyboard handlers chosen by the settings; Deactivate tears them down. This object owns the
 * outputs through shared pointers while the entry point holds them only weakly, so resetting them
 * here is what stops routing. Key events are recorded in a set of keys down, checked against the
 * end combination and forwarded, and both end paths meet in PrivateEndNotify.
 */
#include "engine/input/KVRemoteControl.h"

#include "core/fstm/KVFstm.h"
#include "core/settings/KVSettings.h"
#include "engine/input/KVMouseOutput.h"
#include "engine/input/KVPenOutput.h"
#include "engine/input/KVTouchOutput.h"

#include <cctype>

namespace {

// A tap with exactly this many fingers ends remote control.
constexpr uint32_t kEndTapFingers = 3;

// The mouse setting uses 0 for mouse and 1 for touch, the touch setting the reverse order; any
// other value leaves that slot without an output.
enum : uint8_t {
    KV_MOUSE_OUTPUT_AS_MOUSE = 0,
    KV_MOUSE_OUTPUT_AS_TOUCH = 1,
    KV_TOUCH_OUTPUT_AS_TOUCH = 0,
    KV_TOUCH_OUTPUT_AS_MOUSE = 1,
};

} // namespace

KVRemoteControl::~KVRemoteControl() {
    EndCallback.Unsubscribe();
    // A page that goes while remote control runs must not leave the keyboard taken or the cursor hidden.
    Deactivate();
}

void KVRemoteControl::Initialize(QWidget* inputSurface, std::shared_ptr<JXRendererD3DBase> renderer) {
    m_KeyboardInterceptor = std::make_unique<KVKeyboardInterceptor>(inputSurface);
    m_EntryPoint.ElementSet(inputSurface);
    m_EntryPoint.TapCallbackSet([this](const KVTappedEventArgs& args) { m_EntryPoint.OnTapped(args); });
    m_Renderer = std::move(renderer);
}

void KVRemoteControl::ActivateEndKeyCombo() {
    const bool ctrl = KVSettings::RemoteControlEndKeyCombo_CtrlEnabledGet();
    const bool alt = KVSettings::RemoteControlEndKeyCombo_AltEnabledGet();
    const bool shift = KVSettings::RemoteControlEndKeyCombo_ShiftEnabledGet();
    const std::string letter = KVSettings::RemoteControlEndKeyCombo_LetterGet();
    // The detector's key count is the number of enabled modifiers plus one for a nonempty letter;
    // for example, Ctrl and Shift with the letter q gives 3 keys.
    const uint8_t count = static_cast<uint8_t>(ctrl + alt + shift + (letter.empty() ? 0 : 1));
    m_EndKeyCombo = std::make_shared<KVKeyComboDetector>(count);
    if (ctrl)
        m_EndKeyCombo->AddKey(KV_VK_CONTROL);
    if (alt)
        m_EndKeyCombo->AddKey(KV_VK_MENU);
    if (shift)
        m_EndKeyCombo->AddKey(KV_VK_SHIFT);
    // Only the first character is used, uppercased, as the letter's virtual key.
    if (!letter.empty())
        m_EndKeyCombo->AddKey(std::toupper(static_cast<unsigned char>(letter[0])));
    m_EndKeyCombo->ReleasedCallback = [this] { PrivateEndNotify(); };
}

void KVRemoteControl::Activate() {
    ActivateEndKeyCombo();
    m_EntryPoint.Register();
    m_EntryPoint.OnTappedSet([this](const KVTappedEventArgs& args) {
        if (args.FingerCount == kEndTapFingers)
            PrivateEndNotify();
    });

    // An output exists only for a recognised setting, and the touch-based choices also need a
    // renderer.
    switch (KVSettings::MouseOutputGet()) {
    case KV_MOUSE_OUTPUT_AS_MOUSE:
        m_MouseSlotOutput = std::make_shared<KVMouseOutput>(m_EntryPoint.ElementGet(), m_CursorWarp);
        break;
    case KV_MOUSE_OUTPUT_AS_TOUCH:
        if (m_Renderer)
            m_MouseSlotOutput = std::make_shared<KVTouchOutput>(true, m_Renderer);
        break;
    default:
        break;
    }
    if (m_MouseSlotOutput)
        m_EntryPoint.OutputSet(KV_POINTER_OUTPUT_SLOT_MOUSE, m_MouseSlotOutput);

    if (m_Renderer) {
        switch (KVSettings::TouchOutputGet()) {
        case KV_TOUCH_OUTPUT_AS_TOUCH:
            // The first constructor argument is true for both "as touch" choices and false for
            // touch sent as mouse.
            m_TouchSlotOutput = std::make_shared<KVTouchOutput>(true, m_Renderer);
            break;
        case KV_TOUCH_OUTPUT_AS_MOUSE:
            m_TouchSlotOutput = std::make_shared<KVTouchOutput>(false, m_Renderer);
            break;
        default:
            break;
        }
    }
    if (m_TouchSlotOutput)
        m_EntryPoint.OutputSet(KV_POINTER_OUTPUT_SLOT_TOUCH, m_TouchSlotOutput);

    if (KVSettings::PenEnabledGet() && m_Renderer) {
        m_PenOutput = std::make_shared<KVPenOutput>(m_Renderer);
        m_EntryPoint.OutputSet(KV_POINTER_OUTPUT_SLOT_PEN, m_PenOutput);
    }

    // A nonzero down token means the handlers are already installed, which keeps a repeated
    // Activate from subscribing twice.
    if (KVSettings::KeyboardEnabledGet() && m_KeyboardInterceptor && m_KeyDownToken == 0) {
        m_KeyboardInterceptor->IsInterceptionEnabledWhenInForegroundSet(true);
        m_KeyDownToken = m_KeyboardInterceptor->KeyDownAdd([this](KVKeyEventArgs& args) { OnKeyDown(args); });
        m_KeyUpToken = m_KeyboardInterceptor->KeyUpAdd([this](KVKeyEventArgs& args) { OnKeyUp(args); });
    }
}

void KVRemoteControl::Deactivate() {
    // A key handler that is completing the combination holds its own reference until it returns.
    m_EndKeyCombo.reset();
    m_EntryPoint.Unregister();
    // Dropping these references destroys the outputs, since the entry point holds only weak ones;
    // a KVMouseOutput or KVPenOutput then sends its final releases.
    m_MouseSlotOutput.reset();
    m_TouchSlotOutput.reset();
    m_PenOutput.reset();
    KeyboardForwardingEnd();
}

void KVRemoteControl::KeyboardForwardingEnd() {
    if (m_KeyDownToken == 0)
        return;
    m_KeyboardInterceptor->IsInterceptionEnabledWhenInForegroundSet(false);
    m_KeyboardInterceptor->Remove(m_KeyDownToken);
    m_KeyboardInterceptor->Remove(m_KeyUpToken);
    m_KeyDownToken = m_KeyUpToken = 0;
    // Keys still down on the server would stay down once the keyboard is back with the local user.
    const auto keys = std::move(m_KeysDown);
    m_KeysDown.clear();
    for (const auto& [virtualKey, scanCode, extended] : keys) {
        m_KeyboardRecord = {virtualKey, scanCode,
                            KV_KEYBOARD_INPUT_RELEASED | (extended ? KV_KEYBOARD_INPUT_EXTENDED : 0u)};
        KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD, &m_KeyboardRecord);
    }
}

void KVRemoteControl::OnKeyDown(KVKeyEventArgs& args) {
    OnKey(args, false);
}

void KVRemoteControl::OnKeyUp(KVKeyEventArgs& args) {
    OnKey(args, true);
}

void KVRemoteControl::OnKey(KVKeyEventArgs& args, bool up) {
    args.Handled = true;
    const KVKeyStatus& status = args.KeyStatus;
    const auto key = std::make_tuple(args.VirtualKey, status.ScanCode, status.IsExtendedKey);
    // Before the combination sees the key: its completion may end the forwarding, which releases what is
    // still down; this key goes up below.
    if (up)
        m_KeysDown.erase(key);
    else
        m_KeysDown.insert(key);
    if (const std::shared_ptr<KVKeyComboDetector> combo = m_EndKeyCombo) {
        // A negative index means the key is not part of the combination, which is left untouched.
        const int index = combo->IndexOf(args.VirtualKey);
        // A key the user let go elsewhere: the combination starts afresh rather than complete.
        if (args.FocusLost)
            combo->Reset();
        else if (index >= 0)
            combo->OnKey(static_cast<uint8_t>(index), up ? 1 : 0);
    }
    // Every key is forwarded, including the one completing the combination, after the combination
    // has had its turn.
    m_KeyboardRecord.VKeyCode = args.VirtualKey;
    m_KeyboardRecord.ScanCode = status.ScanCode;
    m_KeyboardRecord.Flags =
        (up ? KV_KEYBOARD_INPUT_RELEASED : 0u) | (status.IsExtendedKey ? KV_KEYBOARD_INPUT_EXTENDED : 0u);
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD, &m_KeyboardRecord);
}

void KVRemoteControl::PrivateEndNotify() {
    EndCallback.Notify();
}
