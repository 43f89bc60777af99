// The built program as a user starts it, on the test environment's desktop with a home of its
// own: its tray reaches the panel, a second launch is handed to it and ends with 0, closing every
// window leaves it running, and the tray menu's Quit ends it with 0.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/desktop_peers.hpp"
#include "platform/processes.hpp"
#include "platform/sni_host.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "quillmere";

std::vector<std::string> windows_named(const std::string& title) {
  auto found = test::run_command({"xdotool", "search", "--onlyvisible", "--name", title});
  std::vector<std::string> ids;
  std::istringstream lines(found.output);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"DBUS", "SNI", "NOTIFICATIONS", "X11", "PULSE"}));
    ASSERT_TRUE(fs::exists(program)) << program << " is not built";
    fs::create_directories(home_ / "run");
    fs::create_directories(home_ / "tmp");
    fs::permissions(home_ / "run", fs::perms::owner_all);
  }

  void TearDown() override {
    for (pid_t pid : started_) test::stop(pid);
    if (HasFailure()) std::cerr << "program log:\n" << log() << '\n';
  }

  pid_t start() {
    const auto h = home_.path();
    pid_t pid = test::spawn({program.string()},
                            {{"HOME", h.string()},
                             {"XDG_DATA_HOME", (h / "data").string()},
                             {"XDG_CONFIG_HOME", (h / "config").string()},
                             {"XDG_CACHE_HOME", (h / "cache").string()},
                             {"XDG_RUNTIME_DIR", (h / "run").string()},
                             {"TMPDIR", (h / "tmp").string()}},
                            {.quiet = true});
    started_.push_back(pid);
    return pid;
  }

  // The exit code once the process has ended within `limit`; none while it runs (or when a
  // signal ended it).
  std::optional<int> exit_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started_, pid);
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // The tray of `pid` as the panel sees it, once it has registered.
  std::optional<test::ShownTray> tray_of(pid_t pid) {
    std::string service;
    if (!test::eventually([&] { return !(service = test::registered_tray_service(pid)).empty(); }, 30s)) {
      return std::nullopt;
    }
    return test::ShownTray(service);
  }

  std::string log() const {
    std::string text;
    const auto dir = home_ / "Library/Logs/Quillmere";
    if (!fs::exists(dir)) return text;
    for (const auto& file : fs::directory_iterator(dir)) text += test::read_file(file.path());
    return text;
  }

  test::TempDir home_;
  std::vector<pid_t> started_;
};

TEST_F(ProgramTest, ASecondLaunchIsHandedToTheRunningOneAndEndsWithZero) {
  const pid_t first = start();
  ASSERT_TRUE(tray_of(first)) << "the tray never reached the panel";
  ASSERT_TRUE(test::eventually([&] { return windows_named("Welcome to Quillmere").size() == 1; }, 30s));

  const pid_t second = start();
  EXPECT_EQ(exit_within(second, 20s), 0);
  EXPECT_EQ(exit_within(first, 1s), std::nullopt) << "the running instance ended";
  EXPECT_EQ(test::registered_tray_service(second), "") << "the second launch made a tray of its own";
  EXPECT_EQ(windows_named("Welcome to Quillmere").size(), 1u) << "the second launch changed the windows";
}

TEST_F(ProgramTest, StaysInTheTrayWithEveryWindowClosedUntilQuit) {
  const pid_t pid = start();
  auto tray = tray_of(pid);
  ASSERT_TRUE(tray) << "the tray never reached the panel";

  // A first run opens the onboarding window in front; closing it leaves the tray.
  std::vector<std::string> onboarding;
  ASSERT_TRUE(test::eventually([&] { return !(onboarding = windows_named("Welcome to Quillmere")).empty(); }, 30s));
  ASSERT_TRUE(test::eventually([&] {
    return test::run_command({"xdotool", "getactivewindow"}).output.starts_with(onboarding.front());
  })) << "the onboarding window is not in front";
  test::run_checked({"xdotool", "key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(test::eventually([&] { return windows_named("Welcome to Quillmere").empty(); }))
      << "Alt+F4 did not close the onboarding window";
  EXPECT_EQ(exit_within(pid, 2s), std::nullopt) << "the program ended with its last window";
  EXPECT_EQ(test::registered_tray_service(pid), tray->service());

  // Quit exits at once, so the reply to the click may never come; the exit status is the answer.
  (void)tray->event(tray->dbus_id_of("Quit"), "clicked");
  EXPECT_EQ(exit_within(pid, 10s), 0);
}

}  // namespace
}  // namespace quillmere
