// The record, push-to-talk and cancel keys on the virtual desktop: xdotool types them, the X11
// shortcut service grabs them, and the handlers start the engine's flows. The engine's other
// services are fakes; the microphone is refused, so each started flow ends at once.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "hotkey/hotkey.hpp"
#include "platform/linux/x11/x11_error_trap.hpp"
#include "platform/linux/x11/x11_global_shortcuts.hpp"
#include "support/command.hpp"
#include "support/flow_support.hpp"
#include "support/hotkey_tasks.hpp"

namespace quillmere::test {
namespace {

// Puts the program name first, so each call passes only the xdotool subcommand and its key names.
void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_checked(argv);
}

// Holds `keys` down past the server's auto-repeat delay, then lets them go.
void hold(const std::string& keys) {
  xdotool({"keydown", keys});
  std::this_thread::sleep_for(1200ms);
  xdotool({"keyup", keys});
}

// Another X client holding a grab of Ctrl+Alt+K while it lives.
class ForeignGrab {
 public:
  // Opens its own display connection, separate from the shortcut service's, so the server sees the
  // grab as another client's; if no display opens, taken_ stays false.
  ForeignGrab() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    trap_.emplace(display_);
    XGrabKey(display_, XKeysymToKeycode(display_, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(display_), False,
             GrabModeAsync, GrabModeAsync);
    // sync flushes the grab and returns what the trap caught, so any X error from the grab leaves
    // taken_ false.
    taken_ = trap_->sync() == Success;
  }
  ~ForeignGrab() {
    // The trap was built on display_, so it is released while that connection is still open.
    trap_.reset();
    if (display_) XCloseDisplay(display_);
  }
  ForeignGrab(const ForeignGrab&) = delete;
  ForeignGrab& operator=(const ForeignGrab&) = delete;
  bool taken() const { return taken_; }

 private:
  Display* display_;
  std::optional<XErrorTrap> trap_;
  bool taken_ = false;
};

class DesktopHotkeys : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in SetUp skips the test body, so no key is typed without a desktop.
    if (const char* error = std::getenv("QM_ENV_X11_ERROR")) GTEST_FAIL() << "no virtual desktop: " << error;
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "DISPLAY is not set: run the tests through scripts/test-env";
    auto& app = make_app();
    app.system->microphone = std::unexpected("no audio server");
    auto shortcuts = X11GlobalShortcuts::open();
    ASSERT_TRUE(shortcuts) << shortcuts.error();
    // The shortcut service goes into the app before the registrations below, which are made
    // through the app's handle.
    app.app->services.shortcuts = std::move(*shortcuts);
    ASSERT_TRUE(HotkeyManager::register_hotkey(app.handle, "Ctrl+Shift+Space"));
    ASSERT_TRUE(HotkeyManager::register_ptt(app.handle, "Ctrl+Alt+P"));
    ASSERT_TRUE(HotkeyManager::register_cancel(app.handle, "Escape"));
  }
  AppHandle app() const { return fake_->handle; }
};

TEST_F(DesktopHotkeys, TheRecordKeyStartsOneTaskPerPressAndNoneOnRelease) {
  xdotool({"key", "ctrl+shift+space"});
  xdotool({"key", "ctrl+shift+space"});
  hold("ctrl+shift+space");  // auto-repeat gives no further press
  // Two taps plus one hold give three toggles, because the held key's auto-repeat adds none.
  expect_hotkey_tasks({.toggles = 3});
}

TEST_F(DesktopHotkeys, PushToTalkActsOncePerHold) {
  hold("ctrl+alt+p");
  expect_hotkey_tasks({.ptt_starts = 1, .ptt_stops = 1});
  hold("ctrl+alt+p");
  expect_hotkey_tasks({.ptt_starts = 2, .ptt_stops = 2});
  // Each release clears the held flag, so after two full holds it reads false.
  EXPECT_FALSE(fake_->state().ptt_held->load());
}

TEST_F(DesktopHotkeys, SuspendedKeysAreIgnoredWhileCancelStillWorks) {
  // While suspended, the record tap and the push-to-talk hold are dropped, so only the Escape
  // counts and ptt_held is never set.
  fake_->state().hotkeys_suspended->store(true);
  xdotool({"key", "ctrl+shift+space"});
  hold("ctrl+alt+p");
  xdotool({"key", "Escape"});
  expect_hotkey_tasks({.cancels = 1});
  EXPECT_FALSE(fake_->state().ptt_held->load());

  fake_->state().hotkeys_suspended->store(false);
  xdotool({"key", "ctrl+shift+space"});
  // The counts add up across the test: one toggle now, and the earlier cancel still counted.
  expect_hotkey_tasks({.toggles = 1, .cancels = 1});
}

TEST_F(DesktopHotkeys, ACombinationHeldByAnotherClientIsRefusedAndTheOldKeyStays) {
  ForeignGrab grab;
  // Without the foreign grab, the refusals below would prove nothing.
  ASSERT_TRUE(grab.taken());
  const std::string refused = "Failed to register shortcut: Ctrl+Alt+K is already taken by another application";
  EXPECT_EQ(HotkeyManager::register_hotkey(app(), "Ctrl+Alt+K").error(), refused);
  EXPECT_EQ(HotkeyManager::validate_available(app(), "Ctrl+Alt+K").error(), refused);
  // The refused update must leave the old binding in place, which the next lines check.
  EXPECT_EQ(HotkeyManager::update(app(), "Ctrl+Shift+Space", "Ctrl+Alt+K").error(), refused);

  EXPECT_TRUE(app().shortcuts().is_registered(*parse_accelerator("Ctrl+Shift+Space")));
  EXPECT_FALSE(app().shortcuts().is_registered(*parse_accelerator("Ctrl+Alt+K")));
  // The kept record key still fires its handler.
  xdotool({"key", "ctrl+shift+space"});
  expect_hotkey_tasks({.toggles = 1});
}

}  // namespace
}  // namespace quillmere::test
