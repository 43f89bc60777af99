// The built program in a headless KDE session (KWin): the text of a dictation reaches the native
// window in front through the RemoteDesktop portal's keyboard, and the data-control clipboard
// gets back what the user had copied.

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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
  }
};

TEST_F(KwinProgramTest, ADictationIsPastedIntoTheNativeWindowThroughThePortalAndTheClipboardRestored) {
  const std::string phrase = "open the door please";
  start_backend({phrase, "hello world", "good morning everyone"});
  if (HasFatalFailure()) return;
  test::write_file(home_dir() / "copied", "what the user had");
  test::WlCopyOwner copied("text/plain;charset=utf-8", home_dir() / "copied");
  ASSERT_TRUE(copied.wait_until_owner());

  const pid_t pid = start_onboarded(network_->inside({}), test::dictation_settings);
  if (HasFatalFailure()) return;
  expect_session("KDE", {"paste keys: XTest for X windows, the RemoteDesktop portal for native ones",
                         "clipboard: wlr data-control"});
  ASSERT_TRUE(test::eventually(
      [&] { return log().find("the desktop lets the program type into its windows") != std::string::npos; }, 30s))
      << log();
  test::ScopedEnv native("GDK_BACKEND", "wayland");
  test::PasteTarget editor("qm-dictation-target", "DictationTarget");
  ASSERT_TRUE(editor.wait_until_focused());

  dictate(phrase, [&] { EXPECT_EQ(launch("--toggle"), 0); });
  if (HasFatalFailure()) return;
  EXPECT_EQ(editor.wait_for_text(phrase), phrase) << fate_of(pid) << "; backend log:\n" << backend_said() << log();
  EXPECT_TRUE(test::eventually([&] { return test::wl_paste("text/plain;charset=utf-8") == "what the user had"; }, 10s))
      << "the clipboard was not restored: " << test::wl_paste("text/plain;charset=utf-8");
}

}  // namespace
}  // namespace quillmere
