/*
 * Tests ProcessScriptRunner on the X desktop, where it hands the program's scripts to a separate
 * runner process that answers the frontmost-application, activate and paste scripts and rejects
 * every other script with exit code 1. The fixture's frontmost() runs frontmost_app_script and
 * returns its standard output, and becomes_frontmost polls that until it reads the name followed
 * by a newline. Windows come either from PasteTarget or from ClassedWindow, a bare Xlib window,
 * and each test waits for a window to be focused before asking the runner anything.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "linux/desktop_session.hpp"
#include "paste/paste_scripts.hpp"
#include "platform/linux/gtk/gtk_system_clipboard.hpp"
#include "platform/linux/process_script_runner.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/desktop/paste_target.hpp"

namespace quillmere {
namespace {

using test::eventually;
using test::PasteTarget;
using test::run_command;

class ProcessScriptRunnerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::x11_available()); }

  std::string frontmost() {
    auto output = runner.run(frontmost_app_script);
    // A runner that fails to start or exits nonzero gives "<failed>", which never equals a name
    // plus newline, so becomes_frontmost keeps polling instead of accepting an error as an answer.
    return output && output->succeeded() ? output->stdout_text : "<failed>";
  }
  bool becomes_frontmost(const std::string& name) {
    // The window manager focuses windows asynchronously, so the answer is retried rather than read
    // once.
    return eventually([&] { return frontmost() == name + "\n"; });
  }
  // Both exit code 0 and an empty standard error are required, so a script that prints a warning
  // but still exits 0 fails the test.
  void expect_runs_cleanly(std::string_view script) {
    auto output = runner.run(script);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->exit_code, 0) << output->stderr_text;
    EXPECT_EQ(output->stderr_text, "");
  }

  ProcessScriptRunner runner;
};

TEST_F(ProcessScriptRunnerTest, AMissingRunnerIsASpawnFailure) {
  // No executable exists at this path, so the failure comes from starting the process; the error
  // joins the path with the system's message.
  ProcessScriptRunner missing("/nonexistent/quillmere-osascript");
  auto output = missing.run(frontmost_app_script);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "cannot start /nonexistent/quillmere-osascript: No such file or directory");
}

TEST_F(ProcessScriptRunnerTest, ScriptsOtherThanThePastesExitOneSayingSo) {
  // Each entry differs from the accepted scripts: foreign commands, the empty script, and
  // paste_script with one trailing newline, which shows that a script must match exactly, not by
  // prefix or after trimming.
  const std::string unknown[] = {
      "display dialog \"hello\"",
      "tell application \"System Events\" to keystroke \"v\" using {command down}",
      "",
      std::string(paste_script) + "\n",
      "do shell script \"touch /tmp/quillmere-should-not-exist\"",
  };
  for (const auto& script : unknown) {
    auto output = runner.run(script);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->exit_code, 1) << script;
    EXPECT_EQ(output->stdout_text, "");
    EXPECT_TRUE(output->stderr_text.starts_with("quillmere-osascript: unsupported script")) << output->stderr_text;
  }
  // The shell command inside the rejected script must not have run.
  EXPECT_FALSE(std::filesystem::exists("/tmp/quillmere-should-not-exist"));
}

// A bare X window with the given WM_CLASS, mapped so that the window manager focuses it.
class ClassedWindow {
 public:
  ClassedWindow(const char* instance, const char* app_class) : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0xffffff);
    // XClassHint holds non-const char pointers, hence the casts.
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(app_class)};
    XSetClassHint(display_, window_, &hint);
    // XSync sends the map request to the server before the test starts polling for focus.
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  // Closing the display also destroys the window created on that connection.
  ~ClassedWindow() { XCloseDisplay(display_); }

 private:
  Display* display_;
  Window window_;
};

TEST_F(ProcessScriptRunnerTest, TheFrontmostApplicationIsTheActiveWindowsClass) {
  PasteTarget gtk_window("qm-target", "QmTarget");
  ASSERT_TRUE(gtk_window.wait_until_focused());
  EXPECT_TRUE(becomes_frontmost("QmTarget")) << frontmost();

  ClassedWindow x_window("qm-probe", "QmProbe");
  EXPECT_TRUE(becomes_frontmost("QmProbe")) << frontmost();
  ClassedWindow classless("qm-bare", "");
  // The class is empty, so the expected answer is the instance name, "qm-bare".
  EXPECT_TRUE(becomes_frontmost("qm-bare")) << "an empty class falls back to the instance: " << frontmost();
}

TEST_F(ProcessScriptRunnerTest, ActivateBringsTheNamedApplicationsWindowToTheFront) {
  // The name contains double quotes and a backslash, so activate_script must escape them and the
  // runner must still match the window's class exactly.
  const std::string quoted = R"(Qm "Quoted" \ App)";
  PasteTarget first("qm-first", "QmFirst");
  ASSERT_TRUE(first.wait_until_focused());
  PasteTarget second("qm-second", quoted);
  ASSERT_TRUE(second.wait_until_focused());
  ASSERT_TRUE(becomes_frontmost(quoted));

  expect_runs_cleanly(activate_script("QmFirst"));
  EXPECT_TRUE(becomes_frontmost("QmFirst")) << frontmost();
  expect_runs_cleanly(activate_script(quoted));
  EXPECT_TRUE(becomes_frontmost(quoted)) << frontmost();
  expect_runs_cleanly(activate_script("qm-first"));  // the instance name serves too
  EXPECT_TRUE(becomes_frontmost("QmFirst")) << frontmost();

  // Activating a name that no open window carries is an error with exit code 1, not a silent
  // success.
  auto output = runner.run(activate_script("Nope"));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 1);
  EXPECT_EQ(output->stderr_text, "quillmere-osascript: no window of an application named \"Nope\" is open\n");
}

TEST_F(ProcessScriptRunnerTest, ThePasteScriptTypesTheClipboardIntoTheFocusedApplication) {
  GtkSystemClipboard clipboard(test::gtk_main_context());
  struct Case {
    std::string text;
    std::vector<std::string> held;  // keys the user still holds from the hotkey
  };
  const Case cases[] = {
      {"Grüße, 世界 — ✓", {}},
      {"held keys: ½ €", {"shift", "ctrl", "alt", "super"}},
  };
  PasteTarget target("qm-target", "QmTarget");
  ASSERT_TRUE(target.wait_until_focused());
  std::string expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(clipboard.set_text(c.text));
    // xdotool keydown leaves these modifiers pressed, as if the user still held the hotkey; the
    // paste must still type the text unchanged.
    for (const auto& key : c.held) ASSERT_EQ(run_command({"xdotool", "keydown", key}).exit_code, 0);
    expect_runs_cleanly(paste_script);
    expected += c.text;
    // The target keeps what earlier cases typed, so expected accumulates: after the second case it
    // holds both texts in order.
    EXPECT_EQ(target.wait_for_text(expected), expected);
    // The keys are released after each case, so the next case starts with none held.
    for (const auto& key : c.held) run_command({"xdotool", "keyup", key});
  }
}

}  // namespace
}  // namespace quillmere
