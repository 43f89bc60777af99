/*
 * Checks the X11 desktop backend against a live X server in three areas: naming the frontmost
 * application from the active window's class, raising an application's window by class or instance
 * name, and typing a paste keystroke into the focused window. The fixture opens one X11Desktop per
 * test. It polls frontmost_app_name until a helper window such as PasteTarget or ClassedWindow has
 * the focus. Failures come back as DesktopError values, which the tests compare with the exact
 * text telling the user that a trusted connection with XTest is needed.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "linux/desktop_session.hpp"
#include "platform/linux/gtk/gtk_system_clipboard.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

using test::eventually;
using test::PasteTarget;
using test::run_command;

class X11DesktopTest : public testing::Test {
 protected:
  // Every test needs a running X server. Without one, SetUp fails the test before its body runs.
  void SetUp() override { ASSERT_TRUE(test::x11_available()); }

  std::string frontmost() {
    auto name = desktop->frontmost_app_name();
    // An error becomes readable text, so assertion messages show the reason and a failed lookup
    // never equals an application name.
    return name ? *name : "<failed: " + name.error().message + ">";
  }
  bool becomes_frontmost(const std::string& name) {
    // The window manager moves focus asynchronously, so the name is polled rather than read once.
    return eventually([&] { return frontmost() == name; });
  }

  std::unique_ptr<X11Desktop> desktop = X11Desktop::open();
};

// The same error is expected from every call that has no usable XTest connection, whether there is
// no server at all or the connection is untrusted.
const DesktopError needs_xtest{
    DesktopError::Kind::unavailable,
    "Auto-paste needs an X server with the XTest extension, on a trusted connection (ssh -Y rather than ssh -X)."};

TEST_F(X11DesktopTest, WithoutADisplayNothingCanBeDoneAndItSaysWhatIsNeeded) {
  // open still returns an object with no server. Each call then reports the failure.
  const auto none = X11Desktop::open(":9999");  // no server there
  EXPECT_EQ(none->frontmost_app_name(), std::unexpected(needs_xtest));
  EXPECT_EQ(none->activate_app("QmFirst"), std::unexpected(needs_xtest));
  EXPECT_EQ(none->send_paste_keystroke(), std::unexpected(needs_xtest));
}

// What ssh -X gives: a connection the server does not trust, which does not see XTest.
TEST_F(X11DesktopTest, AnUntrustedConnectionCannotTypeAndItSaysWhatIsNeeded) {
  test::TempDir dir;
  const auto cookie = (dir.path() / "untrusted").string();
  // A fresh untrusted cookie for the current display is written to a file of its own.
  ASSERT_EQ(run_command({"xauth", "-f", cookie, "generate", std::getenv("DISPLAY"), ".", "untrusted"}).exit_code, 0);
  const char* kept = std::getenv("XAUTHORITY");
  const std::string trusted = kept ? kept : "";
  ::setenv("XAUTHORITY", cookie.c_str(), 1);
  const auto untrusted = X11Desktop::open();
  kept ? ::setenv("XAUTHORITY", trusted.c_str(), 1) : ::unsetenv("XAUTHORITY");
  const auto connected = untrusted->frontmost_app_name();  // the connection itself works
  // Reading the active window still works untrusted; only typing needs XTest.
  EXPECT_NE(connected, std::unexpected(needs_xtest));
  EXPECT_EQ(untrusted->send_paste_keystroke(), std::unexpected(needs_xtest));
}

// The engine calls from several pool threads at once; each call has the connection to itself.
TEST_F(X11DesktopTest, CallsFromManyThreadsAtOnceEachGetTheirAnswer) {
  PasteTarget target("qm-target", "QmTarget");
  ASSERT_TRUE(target.wait_until_focused());
  ASSERT_TRUE(becomes_frontmost("QmTarget")) << frontmost();
  std::atomic<int> wrong{0};
  {
    // The jthreads join when this scope ends, so wrong is read only after all 4 × 50 = 200 rounds
    // have finished.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&] {
        for (int round = 0; round < 50; ++round) {
          // A wrong name or a failed activation in any round counts once.
          if (frontmost() != "QmTarget" || !desktop->activate_app("QmTarget")) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A bare X window with the given WM_CLASS, mapped so that the window manager focuses it.
class ClassedWindow {
 public:
  ClassedWindow(const char* instance, const char* app_class) : display_(XOpenDisplay(nullptr)) {
    // A plain 200×100 window with a white background.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0xffffff);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(app_class)};
    // The class hint is set before mapping, so the window manager sees WM_CLASS when it takes the
    // window.
    XSetClassHint(display_, window_, &hint);
    XMapWindow(display_, window_);
    // XSync makes sure the window exists and its map request reached the server before the
    // constructor returns.
    XSync(display_, False);
  }
  // Closing the connection destroys its window, so focus moves on when the object goes out of
  // scope.
  ~ClassedWindow() { XCloseDisplay(display_); }

 private:
  Display* display_;
  Window window_;
};

TEST_F(X11DesktopTest, TheFrontmostApplicationIsTheActiveWindowsClass) {
  PasteTarget gtk_window("qm-target", "QmTarget");
  ASSERT_TRUE(gtk_window.wait_until_focused());
  EXPECT_TRUE(becomes_frontmost("QmTarget")) << frontmost();

  ClassedWindow x_window("qm-probe", "QmProbe");
  EXPECT_TRUE(becomes_frontmost("QmProbe")) << frontmost();
  ClassedWindow classless("qm-bare", "");
  // The empty class should fall back to the instance name.
  EXPECT_TRUE(becomes_frontmost("qm-bare")) << "an empty class falls back to the instance: " << frontmost();
}

TEST_F(X11DesktopTest, ActivateBringsTheNamedApplicationsWindowToTheFront) {
  // A name with spaces, double quotes and a backslash must still match exactly.
  const std::string quoted = R"(Qm "Quoted" \ App)";
  PasteTarget first("qm-first", "QmFirst");
  ASSERT_TRUE(first.wait_until_focused());
  PasteTarget second("qm-second", quoted);
  ASSERT_TRUE(second.wait_until_focused());
  ASSERT_TRUE(becomes_frontmost(quoted));

  ASSERT_TRUE(desktop->activate_app("QmFirst"));
  EXPECT_TRUE(becomes_frontmost("QmFirst")) << frontmost();
  ASSERT_TRUE(desktop->activate_app(quoted));
  EXPECT_TRUE(becomes_frontmost(quoted)) << frontmost();
  // Activation by instance name raises the same window as by class, and the frontmost name
  // reported is still the class.
  ASSERT_TRUE(desktop->activate_app("qm-first"));  // the instance name serves too
  EXPECT_TRUE(becomes_frontmost("QmFirst")) << frontmost();

  EXPECT_EQ(
      desktop->activate_app("Nope"),
      std::unexpected(DesktopError{DesktopError::Kind::failed, "no window of an application named \"Nope\" is open"}));
}

TEST_F(X11DesktopTest, ThePasteKeystrokeTypesTheClipboardIntoTheFocusedApplication) {
  GtkSystemClipboard clipboard(test::gtk_main_context());
  struct Case {
    std::string text;
    std::vector<std::string> held;  // keys the user still holds from the hotkey
  };
  // Non-ASCII text checks that the clipboard content, not typed characters, reaches the target.
  const Case cases[] = {
      {"Grüße, 世界 — ✓", {}},
      {"held keys: ½ €", {"shift", "ctrl", "alt", "super"}},
  };
  PasteTarget target("qm-target", "QmTarget");
  ASSERT_TRUE(target.wait_until_focused());
  std::string expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(clipboard.set_text(c.text));
    // Modifiers still held from the hotkey must not change what the paste keystroke does.
    for (const auto& key : c.held) ASSERT_EQ(run_command({"xdotool", "keydown", key}).exit_code, 0);
    ASSERT_TRUE(desktop->send_paste_keystroke());
    // The target keeps earlier pastes, so the expected text grows by each case's text.
    expected += c.text;
    EXPECT_EQ(target.wait_for_text(expected), expected);
    // The held keys are released so the next case starts with nothing down.
    for (const auto& key : c.held) run_command({"xdotool", "keyup", key});
  }
}

}  // namespace
}  // namespace quillmere
