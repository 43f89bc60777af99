/*
 * Drives X11GlobalShortcuts against a live X server. Shortcuts are registered from accelerator
 * strings, and key presses are made with xdotool or with XTest directly. A Recorder collects the
 * (accelerator, state) pairs that the handlers receive on the shortcut thread. Other connections
 * act as a competing client (OtherClient) or change the keymap (KeyboardRemap and a raw sender
 * display). From whether their grabs succeed or fail, the tests tell whether the object under test
 * still holds a key. Each fixture test opens a fresh X11GlobalShortcuts in SetUp, and the Recorder
 * keeps every event until it is cleared.
 */
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "linux/desktop_session.hpp"
#include "linux/other_x_client.hpp"
#include "platform/linux/x11/x11_global_shortcuts.hpp"
#include "platform/linux/x11/x11_keys.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::run_command;

// Test literals are expected to parse. A parse error throws with the parser's message, so a typo
// in a case fails loudly instead of registering something else.
Accelerator accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) throw std::invalid_argument(parsed.error());
  return *parsed;
}

void xdotool(std::vector<std::string> args) {
  // The program name goes in front so callers pass only xdotool's own arguments, and a failure
  // prints the first two, e.g. "key ctrl+shift+space".
  args.insert(args.begin(), "xdotool");
  ASSERT_EQ(run_command(args).exit_code, 0) << args[1] << " " << args[2];
}

// What the handlers were called with, in order.
class Recorder {
 public:
  ShortcutHandler handler() {
    // Handlers run on the shortcut thread, not the test thread, so each event is appended under
    // the mutex and waiters in wait_for are woken.
    return [this](const Accelerator& accelerator, ShortcutState state) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(accelerator.to_string(), state);
      changed_.notify_all();
    };
  }
  using Events = std::vector<std::pair<std::string, ShortcutState>>;
  // The events once `count` have come (or after a time-out), and a little while longer so that
  // surplus events show up too.
  Events wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The first wait returns as soon as count events are in, or after 3s. The second then lingers
    // up to 150ms for one more. With count 0 only the 150ms window applies, which is how a test
    // shows that nothing came.
    changed_.wait_for(lock, 3s, [&] { return events_.size() >= count; });
    changed_.wait_for(lock, 150ms, [&] { return events_.size() > count; });
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Events events_;
};

using test::OtherClient;

// One tap of a shortcut: a Pressed followed by a Released for the same accelerator text.
const auto pressed_and_released = [](std::string name) {
  return Recorder::Events{{name, ShortcutState::Pressed}, {name, ShortcutState::Released}};
};

class X11GlobalShortcutsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::x11_available());
    auto opened = X11GlobalShortcuts::open();
    // A failed open stops the test here with the backend's message, so no test body runs with a
    // null shortcuts pointer.
    ASSERT_TRUE(opened) << opened.error();
    shortcuts = std::move(*opened);
  }
  void register_recorded(std::string_view text) {
    // Every handler from register_recorded feeds the same Recorder, so events from several
    // shortcuts interleave in arrival order.
    auto registered = shortcuts->register_shortcut(accelerator(text), recorder.handler());
    ASSERT_TRUE(registered) << registered.error();
  }

  std::unique_ptr<X11GlobalShortcuts> shortcuts;
  Recorder recorder;
};

TEST_F(X11GlobalShortcutsTest, KeyPressesReachTheHandlerOncePressedAndOnceReleased) {
  struct Case {
    std::string_view accelerator;
    std::string keys;  // as xdotool names them
  };
  // Accelerator text on the left, xdotool's key names on the right. "Cmd" is pressed as the super
  // key.
  const Case cases[] = {
      {"Ctrl+Shift+Space", "ctrl+shift+space"},
      {"Escape", "Escape"},
      {"Alt+Cmd+Up", "alt+super+Up"},
      {"Ctrl+,", "ctrl+comma"},
      {"Ctrl+Alt+7", "ctrl+alt+7"},
      {"Shift+F12", "shift+F12"},
      {"Ctrl+Shift+_", "ctrl+shift+underscore"},
      {"Ctrl+Alt+Shift+Cmd+A", "ctrl+alt+shift+super+a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    // Each case starts with no leftover events and ends with its shortcut unregistered, so one
    // case's grab cannot catch another case's keys.
    recorder.clear();
    register_recorded(c.accelerator);
    xdotool({"key", c.keys});
    // Exactly two events are expected. The extra 150ms in wait_for would let a duplicate press or
    // release show up as a third.
    EXPECT_EQ(recorder.wait_for(2), pressed_and_released(std::string(c.accelerator)));
    ASSERT_TRUE(shortcuts->unregister(accelerator(c.accelerator)));
  }
}

TEST_F(X11GlobalShortcutsTest, ShortcutsWorkWithNumLockAndCapsLockOn) {
  register_recorded("Ctrl+Shift+Space");
  // Lock keys add their modifier bits to the key event's state. The shortcut must still match with
  // Num Lock, Caps Lock or both on.
  for (const auto& locks :
       std::vector<std::vector<std::string>>{{"Num_Lock"}, {"Caps_Lock"}, {"Num_Lock", "Caps_Lock"}}) {
    recorder.clear();
    for (const auto& lock : locks) xdotool({"key", lock});
    xdotool({"key", "ctrl+shift+space"});
    EXPECT_EQ(recorder.wait_for(2), pressed_and_released("Ctrl+Shift+Space")) << locks.size() << " locks";
    // Pressing each lock key a second time turns it off again, so the next set starts from no
    // locks.
    for (const auto& lock : locks) xdotool({"key", lock});
  }
}

TEST_F(X11GlobalShortcutsTest, HoldingTheKeyGivesOnePressAndItsReleaseComesAfterTheModifiers) {
  register_recorded("Ctrl+Shift+Space");
  xdotool({"keydown", "ctrl+shift+space"});
  // While space stays down the server auto-repeats it. More than one Pressed here would mean
  // repeats were passed on.
  std::this_thread::sleep_for(1200ms);  // past the server's auto-repeat delay
  // Letting go of the modifiers first must not end the shortcut. Its Released comes only with the
  // space key below.
  xdotool({"keyup", "ctrl"});
  xdotool({"keyup", "shift"});
  // wait_for(1) also lingers 150ms, so an early Released caused by the modifier release would
  // appear here and fail the comparison.
  EXPECT_EQ(recorder.wait_for(1), (Recorder::Events{{"Ctrl+Shift+Space", ShortcutState::Pressed}}));
  xdotool({"keyup", "space"});
  EXPECT_EQ(recorder.wait_for(2), pressed_and_released("Ctrl+Shift+Space"));
}

TEST_F(X11GlobalShortcutsTest, ACombinationHeldByAnotherClientFailsToRegisterAndStaysTheirs) {
  OtherClient other;
  // The other client holds Ctrl+Shift+F9 before registration is tried.
  ASSERT_TRUE(other.grab(XK_F9, ControlMask | ShiftMask));
  auto refused = shortcuts->register_shortcut(accelerator("Ctrl+Shift+F9"), recorder.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ctrl+Shift+F9 is already taken by another application");
  EXPECT_FALSE(shortcuts->is_registered(accelerator("Ctrl+Shift+F9")));

  // The other client asks for key presses on the root window, so a press that still reaches it
  // proves its grab survived the refused registration.
  XSelectInput(other.display(), DefaultRootWindow(other.display()), KeyPressMask);
  xdotool({"key", "ctrl+shift+F9"});
  // XCheckTypedEvent does not block, so eventually polls until the press arrives or time runs out.
  EXPECT_TRUE(eventually([&] {
    XEvent event;
    return XCheckTypedEvent(other.display(), KeyPress, &event) == True;
  })) << "the other client lost its grab";

  other.ungrab(XK_F9, ControlMask | ShiftMask);
  // Once the other client lets go, the same combination registers and fires normally.
  register_recorded("Ctrl+Shift+F9");
  xdotool({"key", "ctrl+shift+F9"});
  EXPECT_EQ(recorder.wait_for(2), pressed_and_released("Ctrl+Shift+F9"));
}

TEST_F(X11GlobalShortcutsTest, AFailedRegistrationLeavesNoGrabBehind) {
  OtherClient other;
  // The Num Lock bit is read from the server's modifier mapping rather than assumed.
  const auto num_lock = read_modifier_bits(other.display()).num_lock;
  // With only the Num Lock variant taken, the registration can fail partway through the variants
  // it tries to grab.
  ASSERT_TRUE(other.grab(XK_F9, ControlMask | num_lock));  // only the Num Lock variant is theirs
  ASSERT_FALSE(shortcuts->register_shortcut(accelerator("Ctrl+F9"), recorder.handler()));
  other.ungrab(XK_F9, ControlMask | num_lock);
  OtherClient third;
  // A third client's plain Ctrl+F9 grab succeeds only if every variant taken before the refusal
  // was released again.
  EXPECT_TRUE(third.grab(XK_F9, ControlMask)) << "a variant grabbed before the refusal stayed grabbed";
}

TEST_F(X11GlobalShortcutsTest, UnregisteredShortcutsAreFreeForOthersAgain) {
  register_recorded("Ctrl+Shift+F10");
  register_recorded("Ctrl+Shift+F11");
  // A duplicate from this same object gets its own message, distinct from the one for another
  // application's grab.
  EXPECT_EQ(shortcuts->register_shortcut(accelerator("Ctrl+Shift+F10"), recorder.handler()).error(),
            "Ctrl+Shift+F10 is already registered");
  ASSERT_TRUE(shortcuts->unregister(accelerator("Ctrl+Shift+F10")));
  EXPECT_EQ(shortcuts->unregister(accelerator("Ctrl+Shift+F10")).error(), "Ctrl+Shift+F10 is not registered");
  EXPECT_FALSE(shortcuts->is_registered(accelerator("Ctrl+Shift+F10")));
  EXPECT_TRUE(shortcuts->is_registered(accelerator("Ctrl+Shift+F11")));
  ASSERT_TRUE(shortcuts->unregister_all());
  EXPECT_FALSE(shortcuts->is_registered(accelerator("Ctrl+Shift+F11")));

  xdotool({"key", "ctrl+shift+F10"});
  xdotool({"key", "ctrl+shift+F11"});
  // Both key presses come after all shortcuts are gone. wait_for(0) then gives only its 150ms
  // window, and no handler may have run in it.
  EXPECT_TRUE(recorder.wait_for(0).empty());
  OtherClient other;
  // These grabs succeed only if this object no longer holds either combination.
  EXPECT_TRUE(other.grab(XK_F10, ControlMask | ShiftMask));
  EXPECT_TRUE(other.grab(XK_F11, ControlMask | ShiftMask));
}

TEST_F(X11GlobalShortcutsTest, AKeyTheKeyboardLacksFailsToRegister) {
  // Xvfb's keymap stops at F12.
  auto refused = shortcuts->register_shortcut(accelerator("Ctrl+F13"), recorder.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no key of this keyboard produces 'F13'");
  EXPECT_FALSE(shortcuts->is_registered(accelerator("Ctrl+F13")));
}

TEST_F(X11GlobalShortcutsTest, AHandlerCanChangeRegistrationsFromTheShortcutThread) {
  const auto key = accelerator("Ctrl+Shift+F10");
  std::promise<std::expected<void, std::string>> unregistered;
  // The handler calls unregister from inside the shortcut thread and passes the result out through
  // the promise. It acts only on Pressed because a promise can be set once.
  ASSERT_TRUE(shortcuts->register_shortcut(key, [&](const Accelerator& pressed, ShortcutState state) {
    if (state == ShortcutState::Pressed) unregistered.set_value(shortcuts->unregister(pressed));
  }));
  xdotool({"key", "ctrl+shift+F10"});
  auto result = unregistered.get_future();
  // The 3s bound turns a handler that never returns from unregister into a test failure instead of
  // a hang.
  ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_FALSE(shortcuts->is_registered(key));
}

// Moves F8 to a free key code and back, as a keyboard layout change would.
class KeyboardRemap {
 public:
  KeyboardRemap() : display_(XOpenDisplay(nullptr)) {
    // from_ is F8's current key code, or 0 when the keymap has no F8.
    from_ = XKeysymToKeycode(display_, XK_F8);
    int lowest = 0, highest = 0;
    XDisplayKeycodes(display_, &lowest, &highest);
    // Key codes are scanned from the highest down and the scan stops at the first one with no
    // keysyms, since to_ then becomes nonzero. If none is free, to_ stays 0 and usable() is false.
    for (int code = highest; code >= lowest && to_ == 0; --code) {
      int per_code = 0;
      KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(code), 1, &per_code);
      bool unused = true;
      // A code counts as free only if every keysym column on it is NoSymbol.
      for (int i = 0; i < per_code; ++i) unused = unused && syms[i] == NoSymbol;
      XFree(syms);
      if (unused) to_ = static_cast<KeyCode>(code);
    }
  }
  ~KeyboardRemap() {
    // F8 is moved back only if it was moved, so later tests see the usual keymap.
    if (moved_) move(to_, from_);
    XCloseDisplay(display_);
  }
  bool usable() const { return from_ != 0 && to_ != 0; }
  void move() {
    move(from_, to_);
    moved_ = true;
  }
  KeyCode to() const { return to_; }

 private:
  void move(KeyCode away, KeyCode onto) {
    KeySym f8 = XK_F8;
    KeySym none = NoSymbol;
    // F8 goes onto the new code before the old code is cleared, one keysym per code. XSync makes
    // the server apply both before the test goes on.
    XChangeKeyboardMapping(display_, onto, 1, &f8, 1);
    XChangeKeyboardMapping(display_, away, 1, &none, 1);
    XSync(display_, False);
  }
  Display* display_;
  KeyCode from_ = 0;
  KeyCode to_ = 0;
  bool moved_ = false;
};

TEST_F(X11GlobalShortcutsTest, AChangedKeyboardMappingIsGrabbedAgain) {
  KeyboardRemap remap;
  ASSERT_TRUE(remap.usable()) << "Xvfb's keymap has no F8 or no free key code";
  register_recorded("Ctrl+F8");
  remap.move();
  OtherClient other;
  // Once the new key code is grabbed, another client's grab of it fails.
  ASSERT_TRUE(eventually([&] {
    const bool got = other.grab(XK_F8, ControlMask);
    if (got) other.ungrab(XK_F8, ControlMask);
    return !got;
  })) << "the shortcut was not grabbed on key code "
      << int{remap.to()};
  // xdotool looks up F8 in the changed keymap, so it presses the new key code.
  xdotool({"key", "ctrl+F8"});
  EXPECT_EQ(recorder.wait_for(2), pressed_and_released("Ctrl+F8"));
}

// Xorg sends a keyboard mapping notice whenever input switches between keyboards (a real one and
// XTest's, which every paste uses), though nothing changed; a shortcut pressed right then counts.
TEST_F(X11GlobalShortcutsTest, AMappingNoticeThatChangesNothingLosesNoPress) {
  register_recorded("Ctrl+Shift+F10");
  // A connection of its own sends XTest events directly, for timing finer than separate xdotool
  // runs allow.
  Display* sender = XOpenDisplay(nullptr);
  const KeyCode control = XKeysymToKeycode(sender, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(sender, XK_Shift_L);
  const KeyCode f10 = XKeysymToKeycode(sender, XK_F10);
  int per_code = 0;
  // F10's current keysyms are read so that writing them back changes nothing yet still makes the
  // server send a mapping notice.
  KeySym* f10_syms = XGetKeyboardMapping(sender, f10, 1, &per_code);
  // Control and Shift stay down through all rounds, so each F10 tap alone is one Ctrl+Shift+F10
  // press.
  XTestFakeKeyEvent(sender, control, True, CurrentTime);
  XTestFakeKeyEvent(sender, shift, True, CurrentTime);
  XSync(sender, False);
  constexpr int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    XChangeKeyboardMapping(sender, f10, per_code, f10_syms, 1);  // the same keysyms again
    XSync(sender, False);
    // The pause cycles through 0 to 900 microseconds (round 13 waits 300), so presses land at
    // different points after each notice.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 10)));
    XTestFakeKeyEvent(sender, f10, True, CurrentTime);
    XTestFakeKeyEvent(sender, f10, False, CurrentTime);
    XSync(sender, False);
  }
  XTestFakeKeyEvent(sender, shift, False, CurrentTime);
  XTestFakeKeyEvent(sender, control, False, CurrentTime);
  XSync(sender, False);
  XFree(f10_syms);
  XCloseDisplay(sender);
  // Each of the 40 taps must give a Pressed and a Released: 80 events, none lost.
  EXPECT_EQ(recorder.wait_for(2 * rounds).size(), 2u * rounds);
}

TEST(X11Keys, EveryAcceleratorKeyHasAKeysym) {
  // The list is every named key, F1 to F24, and sample letters, digits, punctuation and non-ASCII
  // characters. Each must map to some keysym.
  std::vector<std::string> keys(named_keys().begin(), named_keys().end());
  for (int number = 1; number <= 24; ++number) keys.push_back("F" + std::to_string(number));
  for (auto key : {"A", "Z", "0", "9", ",", "+", "Ö", "€"}) keys.emplace_back(key);
  for (const auto& key : keys) EXPECT_NE(keysym_of(Accelerator{0, key}), static_cast<KeySym>(NoSymbol)) << key;
  // An upper-case letter maps to the lower-case keysym.
  EXPECT_EQ(keysym_of(Accelerator{0, "A"}), static_cast<KeySym>(XK_a));
  EXPECT_EQ(keysym_of(Accelerator{0, "F24"}), static_cast<KeySym>(XK_F24));
  EXPECT_EQ(keysym_of(Accelerator{0, "€"}), static_cast<KeySym>(0x10020AC));
}

}  // namespace
}  // namespace quillmere
