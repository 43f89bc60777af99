// The built program in a headless GNOME session (mutter): it keeps XWayland's clipboard and paste
// keys, which mutter offers no protocol to replace, says so in its log line, names the command to
// bind once, and the bound command records.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/desktop/xclip_peer.hpp"
#include "wayland/wayland_program_fixture.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

class MutterProgramTest : public test::WaylandProgramTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"MUTTER"}));
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(desktop != nullptr && std::string(desktop) == "GNOME")
        << "not in the mutter test environment (QM_ENV_COMPOSITOR=mutter)";
    WaylandProgramTest::SetUp();
  }
};

TEST_F(MutterProgramTest, KeepsXWaylandsServicesAndRecordsOnTheBoundCommand) {
  const pid_t pid = start_onboarded();
  if (HasFatalFailure()) return;
  expect_session("GNOME", {"paste keys: XTest through XWayland", "clipboard: XWayland",
                           "frontmost application: XWayland", "`quillmere --toggle`"});
  EXPECT_TRUE(test::eventually([&] { return told_to_bind() == 1; })) << "no notification names the command to bind";

  EXPECT_EQ(launch("--toggle"), 0);
  EXPECT_TRUE(test::eventually([&] { return log().find("recording started") != std::string::npos; }, 10s))
      << "the bound command did not start a recording";
  EXPECT_EQ(launch("--toggle"), 0);
  EXPECT_TRUE(test::eventually([&] { return log().find("stopping recording...") != std::string::npos; }, 30s));
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended";
}

// With no X window in front (GNOME names no native window) there is nothing the paste keys could
// reach: no paste is tried, and the text stays on the clipboard, where no restore takes it away.
TEST_F(MutterProgramTest, WithNoXWindowInFrontTheTextStaysOnTheClipboard) {
  const std::string phrase = "hello world";
  start_backend({phrase, "open the door please"});
  if (HasFatalFailure()) return;
  const pid_t pid = start_onboarded(network_->inside({}), test::dictation_settings);
  if (HasFatalFailure()) return;

  dictate(phrase, [&] { EXPECT_EQ(launch("--toggle"), 0); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(test::eventually([&] { return test::xclip_out("UTF8_STRING") == phrase; }, 20s))
      << "the text never reached the clipboard; " << fate_of(pid) << "\n"
      << log();
  // Well past the restore's wait: the text is still there.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(test::xclip_out("UTF8_STRING"), phrase);
  EXPECT_EQ(log().find("pasting to"), std::string::npos) << log();
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended";
}

}  // namespace
}  // namespace quillmere
