// The built program in a headless GNOME session (mutter): it keeps XWayland's clipboard and paste
// keys, which mutter offers no protocol to replace, says so in its log line, names the command to
// bind once, and the bound command records.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/desktop/program_fixture.hpp"
#include "support/desktop/xclip_peer.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MutterProgramTest : public test::ProgramTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"MUTTER"}));
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(desktop != nullptr && std::string(desktop) == "GNOME")
        << "not in the mutter test environment (QM_ENV_COMPOSITOR=mutter)";
    ProgramTest::SetUp();
  }
  std::optional<int> launch(const std::string& flag) { return exit_within(start({}, test::program, {flag}), 20s); }
};

TEST_F(MutterProgramTest, KeepsXWaylandsServicesAndRecordsOnTheBoundCommand) {
  fs::create_directories(data_dir());
  test::write_file(data_dir() / "settings.json",
                   R"({"app_settings": {"onboarding_completed": true, "hotkey": "Ctrl+Alt+D"}})");
  const std::size_t notes_before = test::peer_log("QM_NOTIFICATIONS_LOG").size();
  const pid_t pid = start();
  ASSERT_TRUE(tray_of(pid)) << "the tray never reached the panel; " << fate_of(pid);

  EXPECT_TRUE(test::eventually([&] { return log().find("session: Wayland (GNOME)") != std::string::npos; }));
  for (const char* chosen : {"paste keys: XTest through XWayland", "clipboard: XWayland",
                             "frontmost application: XWayland", "`quillmere --toggle`"}) {
    EXPECT_NE(log().find(chosen), std::string::npos) << chosen;
  }
  EXPECT_TRUE(test::eventually([&] {
    const auto notes = test::peer_log("QM_NOTIFICATIONS_LOG");
    for (std::size_t i = notes_before; i < notes.size(); ++i) {
      if (notes[i].value("body", "").find("bind a key to `quillmere --toggle`") != std::string::npos) return true;
    }
    return false;
  })) << "no notification names the command to bind";

  EXPECT_EQ(launch("--toggle"), 0);
  EXPECT_TRUE(test::eventually([&] { return log().find("recording started") != std::string::npos; }, 10s))
      << "the bound command did not start a recording";
  EXPECT_EQ(launch("--toggle"), 0);
  EXPECT_TRUE(test::eventually([&] { return log().find("stopping recording...") != std::string::npos; }, 10s));
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended";
}

// With no X window in front (GNOME names no native window) there is nothing the paste keys could
// reach: no paste is tried, and the text stays on the clipboard, where no restore takes it away.
TEST_F(MutterProgramTest, WithNoXWindowInFrontTheTextStaysOnTheClipboard) {
  const std::string phrase = "hello world";
  start_backend({phrase, "open the door please"});
  if (HasFatalFailure()) return;
  fs::create_directories(data_dir());
  test::write_file(data_dir() / "settings.json", R"({"app_settings": {"onboarding_completed": true,
      "hotkey": "Ctrl+Alt+D", "auto_paste": true, "history_enabled": false}})");
  const pid_t pid = start(network_->inside({}));
  ASSERT_TRUE(tray_of(pid)) << "the tray never reached the panel; " << fate_of(pid);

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
