// The built program in a headless KDE session (KWin): its shortcut comes from the GlobalShortcuts
// portal and fires while a native window has the focus, the text of a dictation reaches that
// window through the RemoteDesktop portal's keyboard, and the data-control clipboard gets back
// what the user had copied.

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/dbus/kwin_windows.hpp"
#include "platform/linux/dbus/portal_keyboard.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/wl_clipboard_peer.hpp"
#include "support/scoped_env.hpp"
#include "wayland/wayland_program_fixture.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

class KwinProgramTest : public test::WaylandProgramTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"KWIN"}));
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(desktop != nullptr && std::string(desktop) == "KDE")
        << "not in the KWin test environment (QM_ENV_COMPOSITOR=kwin)";
    WaylandProgramTest::SetUp();
    // The user's keyboard: KWin's virtual backend has none; Plasma's portal grants one unasked.
    auto keyboard = PortalKeyboard::open(home_dir() / "user-keyboard-token");
    ASSERT_TRUE(keyboard) << keyboard.error().message;
    user_keyboard_ = std::move(*keyboard);
  }

  // The user's keys down in order, or up in the reverse order.
  void hold(std::initializer_list<unsigned> keysyms) {
    for (auto keysym : keysyms) ASSERT_TRUE(user_keyboard_->key(keysym, true));
  }
  void release(std::initializer_list<unsigned> keysyms) {
    for (auto keysym = std::rbegin(keysyms); keysym != std::rend(keysyms); ++keysym)
      ASSERT_TRUE(user_keyboard_->key(*keysym, false));
  }

  // Ctrl+Alt+D as the user types it.
  void press_the_shortcut() {
    hold({control, alt, 0x64});
    release({control, alt, 0x64});
  }

  static constexpr unsigned control = 0xffe3, alt = 0xffe9;

  std::unique_ptr<PortalKeyboard> user_keyboard_;
};

TEST_F(KwinProgramTest, TheShortcutDictatesIntoTheNativeWindowThroughThePortalsAndTheClipboardIsRestored) {
  const std::string phrase = "open the door please";
  start_backend({phrase, "hello world", "good morning everyone"});
  if (HasFatalFailure()) return;
  test::write_file(home_dir() / "copied", "what the user had");
  test::WlCopyOwner copied("text/plain;charset=utf-8", home_dir() / "copied");
  ASSERT_TRUE(copied.wait_until_owner());

  const pid_t pid = start_onboarded(network_->inside({}), test::dictation_settings);
  if (HasFatalFailure()) return;
  expect_session("KDE", {"shortcuts: GlobalShortcuts portal",
                         "paste keys: XTest for X windows, the RemoteDesktop portal for native ones",
                         "clipboard: wlr data-control", "frontmost application: KWin scripts"});
  EXPECT_TRUE(logs("the desktop bound the shortcut Ctrl+Alt+D", 20s)) << log();
  ASSERT_TRUE(logs("the desktop lets the program type into its windows", 30s)) << log();
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget editor("qm-dictation-target", "DictationTarget");
  ASSERT_TRUE(editor.wait_until_focused());

  // While it records, the indicator is up and the focus is still the window's.
  auto kwin = KwinWindows::open();
  ASSERT_TRUE(kwin);
  bool recording = false;
  dictate(phrase, [&] {
    if (recording) {
      EXPECT_EQ(kwin->active_app().value_or("<unknown>"), "qm-dictation-target");
    }
    recording = true;
    press_the_shortcut();
  });
  if (HasFatalFailure()) return;
  EXPECT_EQ(editor.wait_for_text(phrase), phrase) << fate_of(pid) << "; backend log:\n" << backend_said() << log();
  EXPECT_TRUE(test::eventually([&] { return test::wl_paste("text/plain;charset=utf-8") == "what the user had"; }, 10s))
      << "the clipboard was not restored: " << test::wl_paste("text/plain;charset=utf-8");
}

// The user starts a dictation in one native window and moves to another before it ends: with
// paste_to_original_window KWin brings the first back, and the text lands there.
TEST_F(KwinProgramTest, TheTextGoesBackToTheNativeWindowTheDictationStartedIn) {
  const std::string phrase = "hello world";
  start_backend({phrase, "open the door please", "good morning everyone"});
  if (HasFatalFailure()) return;
  const pid_t pid = start_onboarded(
      network_->inside({}),
      R"({"onboarding_completed": true, "hotkey": "Ctrl+Alt+D", "auto_paste": true, "paste_to_original_window": true,
          "history_enabled": false})");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(logs("the desktop lets the program type into its windows", 30s));
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget original("qm-original-window", "OriginalWindow");
  ASSERT_TRUE(original.wait_until_focused());
  std::optional<test::PasteTarget> other;

  bool started = false;
  dictate(phrase, [&] {
    if (started) {
      other.emplace("qm-other-window", "OtherWindow");
      ASSERT_TRUE(other->wait_until_focused());
    }
    started = true;
    press_the_shortcut();
  });
  if (HasFatalFailure()) return;
  EXPECT_EQ(original.wait_for_text(phrase, 20s), phrase) << fate_of(pid) << "\n" << log();
  EXPECT_EQ(other->wait_for_any_text(0ms), std::nullopt) << "the text went to the window in front";
}

// Push-to-talk as a KDE user holds it: the portal says when the key goes down and when it comes
// up (the cancel key, bound while recording, makes a new shortcut session in between).
TEST_F(KwinProgramTest, HoldingThePushToTalkShortcutRecordsUntilItsRelease) {
  const std::string phrase = "good morning everyone";
  start_backend({phrase, "hello world", "open the door please"});
  if (HasFatalFailure()) return;
  const pid_t pid = start_onboarded(
      network_->inside({}),
      R"({"onboarding_completed": true, "hotkey": "Ctrl+Alt+D", "ptt_hotkey": "Ctrl+Alt+P", "auto_paste": true,
          "history_enabled": false})");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(logs("the desktop bound the shortcut Ctrl+Alt+P", 20s)) << log();
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget editor("qm-ptt-target", "PushToTalkTarget");
  ASSERT_TRUE(editor.wait_until_focused());

  const auto played = home_dir() / "played.wav";
  test::speak_to_wav(phrase, home_dir() / "spoken.wav");
  test::run_checked({"sox", (home_dir() / "spoken.wav").string(), played.string(), "pad", "0.3", "0.6"});
  constexpr unsigned p = 0x70;
  hold({control, alt, p});
  ASSERT_TRUE(logs("stream playing", 20s)) << "holding the key did not start a recording; " << log();
  test::run_checked({"paplay", played.string()});
  release({control, alt, p});
  EXPECT_EQ(editor.wait_for_text(phrase, 30s), phrase) << fate_of(pid) << "; backend log:\n" << backend_said() << log();
}

}  // namespace
}  // namespace quillmere
