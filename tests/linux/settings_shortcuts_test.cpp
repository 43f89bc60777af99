// The settings commands over the real X11 shortcut service: after a refused save, and after
// onboarding run again, the keys this process holds on the X server are those of the settings
// it kept, and a key another client holds stays theirs.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "app/config.hpp"
#include "hotkey/hotkey.hpp"
#include "linux/desktop_session.hpp"
#include "linux/x_keyboard.hpp"
#include "platform/linux/x11/x11_global_shortcuts.hpp"
#include "support/command_app.hpp"

namespace quillmere {
namespace {

struct Key {
  KeySym keysym;
  unsigned mask;
};
constexpr Key ctrl_shift_space{XK_space, ControlMask | ShiftMask};
constexpr Key alt_r{XK_r, Mod1Mask};
constexpr Key alt_q{XK_q, Mod1Mask};

class SettingsShortcutsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::x11_available());
    auto opened = X11GlobalShortcuts::open();
    ASSERT_TRUE(opened) << opened.error();
    app.app->services.shortcuts = std::shared_ptr<GlobalShortcuts>(std::move(*opened));
    settings.onboarding_completed = true;
    app.state().set_settings(settings);
    ASSERT_TRUE(ConfigManager::save(app.handle, settings));
    ASSERT_TRUE(HotkeyManager::register_hotkey(app.handle, settings.hotkey));
  }

  CommandResult call(const char* command, const AppSettings& sent) {
    return app.call(command, {{"settings", sent.serialize()}});
  }
  // Held by this process: another client cannot have it.
  bool ours(const Key& key) { return other.finds_taken(other.keycode(key.keysym), key.mask); }

  test::CommandApp app;
  test::OtherClient other;
  AppSettings settings = AppSettings::defaults();
};

TEST_F(SettingsShortcutsTest, ARefusedSaveLeavesTheStoredKeysGrabbedAndTheNextSavesWork) {
  ASSERT_TRUE(other.grab(XK_F8, 0));  // the cancel key the user asks for is another client's
  AppSettings refused = settings;
  refused.hotkey = "Alt+R";
  refused.cancel_hotkey = "F8";
  EXPECT_FALSE(call("update_settings", refused));
  EXPECT_TRUE(ours(ctrl_shift_space));
  EXPECT_FALSE(ours(alt_r));

  AppSettings mended = refused;
  mended.cancel_hotkey = "F7";
  EXPECT_EQ(call("update_settings", mended), CommandResult(nullptr));
  EXPECT_TRUE(ours(alt_r));
  EXPECT_FALSE(ours(ctrl_shift_space));
  AppSettings later = mended;
  later.language = "de";
  EXPECT_EQ(call("update_settings", later), CommandResult(nullptr));
  EXPECT_EQ(ConfigManager::load(app.handle), later);
  other.ungrab(XK_F8, 0);
}

TEST_F(SettingsShortcutsTest, OnboardingRunAgainLetsTheOldRecordKeyGo) {
  AppSettings sent = settings;
  sent.hotkey = "Alt+Q";
  EXPECT_EQ(call("complete_onboarding", sent), CommandResult(nullptr));
  EXPECT_TRUE(ours(alt_q));
  EXPECT_FALSE(ours(ctrl_shift_space));
  EXPECT_EQ(call("complete_onboarding", sent), CommandResult(nullptr));  // the same key again
  EXPECT_TRUE(ours(alt_q));
}

}  // namespace
}  // namespace quillmere
