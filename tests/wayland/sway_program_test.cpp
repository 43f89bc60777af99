// The built program in the headless sway session: it says which services it chose and, once,
// that a key must be bound to its command; the bound command records while a native window
// has the focus, and the recording's indicator leaves that focus where it was.

#include <chrono>
#include <filesystem>
#include <ranges>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/linux/wayland/sway_ipc.hpp"
#include "platform/linux/wayland/wayland_virtual_keyboard.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/wl_clipboard_peer.hpp"
#include "support/scoped_env.hpp"
#include "wayland/wayland_program_fixture.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

std::string focused_app() {
  auto ipc = SwayIpc::from_environment();
  auto tree = ipc ? ipc->tree() : std::unexpected(ipc.error());
  if (!tree) return "<" + tree.error() + ">";
  const auto focused = focused_window(*tree);
  return focused ? focused->app : "";
}

class SwayProgramTest : public test::WaylandProgramTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"SWAY"}));
    ASSERT_NE(std::getenv("SWAYSOCK"), nullptr) << "not in the sway test environment (QM_ENV_COMPOSITOR=sway)";
    WaylandProgramTest::SetUp();
    // The user's keyboard: a headless seat has none, and without one no window gets the focus.
    auto connection = WaylandConnection::open();
    ASSERT_TRUE(connection) << connection.error();
    auto keyboard = WaylandVirtualKeyboard::create(*connection);
    ASSERT_TRUE(keyboard) << keyboard.error().message;
    user_keyboard_ = std::move(*keyboard);
  }
  std::unique_ptr<WaylandVirtualKeyboard> user_keyboard_;
};

TEST_F(SwayProgramTest, TheBoundToggleRecordsInFrontOfANativeWindowThatKeepsTheFocus) {
  const pid_t pid = start_onboarded();
  if (HasFatalFailure()) return;
  expect_session("sway", {"paste keys: virtual keyboard", "clipboard: wlr data-control",
                          "frontmost application: sway IPC", "`quillmere --toggle`"});
  EXPECT_TRUE(test::eventually([&] { return told_to_bind() == 1; })) << "no notification names the command to bind";

  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget editor("qm-editor", "QmEditor");
  ASSERT_TRUE(editor.wait_until_focused());
  ASSERT_EQ(focused_app(), "qm-editor");

  EXPECT_EQ(launch("--toggle"), 0);
  ASSERT_TRUE(logs("recording started", 10s)) << "the bound command did not start a recording";
  // The indicator is up once the capture runs (its web-view module loads first), and the main
  // thread takes the next command only once the module is in: the waits are long.
  ASSERT_TRUE(logs("stream playing", 30s));
  std::string geometry;
  EXPECT_TRUE(test::eventually(
      [&] {
        // The pill is 200 x 38 at the bottom centre of the 1280 x 720 output, 80 above its edge.
        for (const auto& id :
             test::run_command({"xdotool", "search", "--onlyvisible", "--class", "Quillmere"}, test::Stderr::discarded)
                     .output |
                 std::views::split('\n')) {
          const std::string window(id.begin(), id.end());
          if (window.empty()) continue;
          geometry = test::run_command({"xdotool", "getwindowgeometry", window}, test::Stderr::discarded).output;
          if (geometry.find("Position: 540,602") != std::string::npos) return true;
        }
        return false;
      },
      30s))
      << "no indicator at the bottom centre: " << geometry;
  EXPECT_EQ(focused_app(), "qm-editor") << "the indicator took the focus";
  EXPECT_EQ(launch("--toggle"), 0);
  EXPECT_TRUE(logs("stopping recording...", 30s));
  EXPECT_EQ(told_to_bind(), 1u) << "the notice came more than once";
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended";
}

// A real dictation as a sway user makes one: the bound command, the virtual microphone, the real
// backend; the text lands in the native window in front through the virtual keyboard, and what
// the user had copied is back on the clipboard afterwards.
TEST_F(SwayProgramTest, ADictationOnTheBoundCommandIsPastedIntoTheNativeWindowAndTheClipboardRestored) {
  const std::string phrase = "open the door please";
  start_backend({phrase, "hello world", "good morning everyone"});
  if (HasFatalFailure()) return;
  test::write_file(home_dir() / "copied", "what the user had");
  test::WlCopyOwner copied("text/plain;charset=utf-8", home_dir() / "copied");
  ASSERT_TRUE(copied.wait_until_owner());

  const pid_t pid = start_onboarded(network_->inside({}), test::dictation_settings);
  if (HasFatalFailure()) return;
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget editor("qm-dictation-target", "DictationTarget");
  ASSERT_TRUE(editor.wait_until_focused());

  dictate(phrase, [&] { EXPECT_EQ(launch("--toggle"), 0); });
  if (HasFatalFailure()) return;
  EXPECT_EQ(editor.wait_for_text(phrase), phrase) << fate_of(pid) << "; backend log:\n" << backend_said();
  EXPECT_TRUE(test::eventually([&] { return test::wl_paste("text/plain;charset=utf-8") == "what the user had"; }, 10s))
      << "the clipboard was not restored: " << test::wl_paste("text/plain;charset=utf-8");
  EXPECT_EQ(focused_app(), "qm-dictation-target");
}

}  // namespace
}  // namespace quillmere
