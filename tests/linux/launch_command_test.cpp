// Commands of a later launch, as a key bound in the desktop's own settings runs them: each runs
// its shortcut's flow in the running instance, anything else is ignored, and with no instance
// running each is refused with exit 1 and starts none.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/desktop/program_fixture.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::ProgramTest;

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

class LaunchCommandTest : public ProgramTest {
 protected:
  std::optional<int> launch(const std::string& flag) { return exit_within(start({}, test::program, {flag}), 20s); }

  // Waits for the log to hold `line` `times` times. The first recording loads the web-view
  // module for its indicator, which holds up the main thread, so the wait is long.
  bool logged(const std::string& line, std::size_t times) {
    return test::eventually([&] { return count_of(log(), line) == times; }, 30s);
  }

  // Waits until `times` recordings have ended: the silent microphone's are too short or too
  // quiet, and no backend answers.
  bool finished(std::size_t times) {
    return test::eventually(
        [&] {
          const auto text = log();
          return count_of(text, "audio too short") + count_of(text, "audio too quiet") +
                     count_of(text, "transcription failed") ==
                 times;
        },
        20s);
  }
};

TEST_F(LaunchCommandTest, WithNoInstanceRunningEachCommandIsRefusedAndStartsNone) {
  for (const char* flag : {"--toggle", "--cancel", "--push-to-talk-press", "--push-to-talk-release"}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(launch(flag), 1);
    EXPECT_NE(output().find(std::string("Quillmere is not running: start it first, then `quillmere ") + flag),
              std::string::npos)
        << output();
    EXPECT_EQ(log().find("recording started"), std::string::npos);
  }
}

TEST_F(LaunchCommandTest, TheRunningInstanceRecordsStopsAndCancelsOnCommand) {
  std::filesystem::create_directories(data_dir());
  test::write_file(data_dir() / "settings.json",
                   R"({"app_settings": {"onboarding_completed": true, "hotkey": "Ctrl+Alt+D"}})");
  const pid_t pid = start();
  ASSERT_TRUE(tray_of(pid)) << "the tray never reached the panel";

  // Not a command: forwarded and ignored, as any other later launch.
  EXPECT_EQ(launch("--record"), 0);
  EXPECT_EQ(launch("--toggle"), 0);
  ASSERT_TRUE(logged("recording started", 1)) << "--toggle did not start a recording";
  ASSERT_TRUE(logged("stream playing", 1)) << "the capture never ran";
  EXPECT_EQ(launch("--toggle"), 0);
  ASSERT_TRUE(logged("stopping recording...", 1)) << "--toggle did not stop the recording";

  ASSERT_TRUE(finished(1)) << "the first recording never ended";
  EXPECT_EQ(launch("--push-to-talk-press"), 0);
  ASSERT_TRUE(logged("recording started", 2)) << "--push-to-talk-press did not start a recording";
  EXPECT_EQ(launch("--push-to-talk-release"), 0);
  ASSERT_TRUE(logged("stopping recording...", 2)) << "--push-to-talk-release did not stop it";

  ASSERT_TRUE(finished(2)) << "the push-to-talk recording never ended";
  EXPECT_EQ(launch("--toggle"), 0);
  ASSERT_TRUE(logged("recording started", 3));
  EXPECT_EQ(launch("--cancel"), 0);
  EXPECT_TRUE(logged("recording cancelled", 1)) << "--cancel did not cancel the recording";
  EXPECT_EQ(count_of(log(), "stopping recording..."), 2u);
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the running instance ended";
}

}  // namespace
}  // namespace quillmere
