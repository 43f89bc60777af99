/*
 * Drives the update entry points (the startup check, the check_for_update_info command, the
 * install_update command and the tray check) against a FakeApp whose updater, notifier and
 * framework are scripted per case. Each case sets the updater's init failure and check answer,
 * runs one entry point, then reads back the log, the count of checks, the pending version kept in
 * app state and the tray menu. A found release is the outcome that writes the pending version and
 * adds an "Update to v…" item. The startup check logs every outcome and announces a find;
 * check_for_update_info posts nothing and logs only at debug.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"
#include "platform/app_context.hpp"
#include "support/log_capture.hpp"
#include "tray/tray.hpp"
#include "tray/tray_update_check.hpp"
#include "updater/updater_flow.hpp"
#include "util/runtime.hpp"

namespace quillmere {
namespace {

using CheckResult = UpdateCheckResult;

// The found release; its version 9.9.9 is what the cases look for in the pending state, the menu
// text and the notification.
const UpdateRelease newer{"9.9.9", "Faster", "2026-01-05T10:00:00Z", "https://example.test/linux-x86_64.tar.gz",
                          "c2lnbmF0dXJl"};
const std::string platform_text = "the release v9.9.9 has no entry for linux-x86_64 in platforms";
// A check error flagged no_entry_for_platform: both checks treat it as no update, while
// install_update fails with its text.
const UpdateCheckError platform_error{platform_text, true};

// An application whose tray is up, so a found release shows in its menu.
struct UpdateApp : test::FakeApp {
  // The tray has to exist before any check, or a found release would have no menu to show in; a
  // build failure ends the test by throwing.
  UpdateApp() : FakeApp(test::process_temp_dir) {
    if (auto built = tray::setup_tray(handle); !built) throw std::runtime_error(built.error());
  }

  std::optional<std::string> pending() const { return tray::pending_update_version(handle); }
  bool menu_offers(const std::string& text) const {
    auto menu = tray->menu();
    // True when any item of the current tray menu has exactly this text; an absent menu counts as
    // not offering it.
    return menu && std::ranges::count(*menu, text, &TrayMenuItem::text) > 0;
  }
};

bool logs_at_info_or_above(const test::LogCapture& log) {
  // Any captured line without the "debug: " prefix counts, so this is false only when every line
  // is at debug level or nothing was logged.
  return std::ranges::any_of(log.lines(), [](const std::string& line) { return !line.starts_with("debug: "); });
}

TEST(FlowStartupUpdateCheck, EachOutcomeIsLoggedAndOnlyAFoundReleaseIsAnnounced) {
  struct Case {
    const char* name;
    std::optional<std::string> init_error;
    CheckResult check;
    std::string log_line;
    bool found;
  };
  // An init failure stops the flow before the updater is asked, so checks() is 0 there and 1
  // otherwise. The platform-entry error is logged at info as no update, while other errors are
  // logged at error level.
  const Case cases[] = {
      {"init fails", "no update endpoint is configured", std::nullopt,
       "error: updater init failed: no update endpoint is configured", false},
      {"no update", std::nullopt, std::nullopt, "info: app is up to date", false},
      {"no entry for this platform", std::nullopt, std::unexpected(platform_error),
       "info: no update available for this platform", false},
      {"other error", std::nullopt, std::unexpected(UpdateCheckError{"Could not connect to server"}),
       "error: update check failed: Could not connect to server", false},
      {"found", std::nullopt, newer, "info: update available: v9.9.9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp desktop;
    if (c.init_error) desktop.updater->fail_init(*c.init_error);
    desktop.updater->answer(c.check);
    test::LogCapture log;
    // Calling the object runs the check at once; start() would first wait out the delay.
    StartupUpdateCheck{desktop.handle}();

    EXPECT_TRUE(log.has(c.log_line)) << testing::PrintToString(log.lines());
    EXPECT_EQ(desktop.updater->checks(), c.init_error ? 0 : 1);
    EXPECT_EQ(desktop.pending(), c.found ? std::optional<std::string>("9.9.9") : std::nullopt);
    EXPECT_EQ(desktop.menu_offers("Update to v9.9.9"), c.found);
    // The single notification expected on a find, compared as a whole against everything the
    // notifier received.
    const std::vector<FakeNotifier::Posted> announced{
        {"Quillmere Update Available", "Version 9.9.9 is ready to install.", "UPDATE"}};
    EXPECT_EQ(desktop.notifier->posted(), c.found ? announced : std::vector<FakeNotifier::Posted>{});
  }
}

TEST(FlowStartupUpdateCheck, WaitsTenSecondsAndAStopDuringTheWaitEndsItWithoutACheck) {
  UpdateApp desktop;
  EXPECT_EQ(StartupUpdateCheck{desktop.handle}.delay, std::chrono::seconds(10));
  auto task = StartupUpdateCheck{desktop.handle}.start();
  // The abort lands inside the ten-second wait, so the task ends with the abort text and the
  // updater is never asked.
  task.abort();
  EXPECT_EQ(task.join(), std::unexpected(std::string(task_aborted_text)));
  EXPECT_EQ(desktop.updater->checks(), 0);
}

TEST(FlowCheckForUpdateInfo, AnswersWithTheRunningVersionAndRecordsOnlyAFoundRelease) {
  // The answer when nothing is found: the running version from the app context, no latest version,
  // and update_available false.
  const UpdateInfo none{app_context().version, std::nullopt, false};
  struct Case {
    const char* name;
    std::optional<std::string> init_error;
    CheckResult check;
    std::expected<UpdateInfo, std::string> answer;
  };
  // Failures come back to the caller as text prefixed with the step that failed, and a missing
  // platform entry is not an error here.
  const Case cases[] = {
      {"init fails", "bad key", std::nullopt, std::unexpected(std::string("updater init failed: bad key"))},
      {"no update", std::nullopt, std::nullopt, none},
      {"no entry for this platform", std::nullopt, std::unexpected(platform_error), none},
      {"other error", std::nullopt, std::unexpected(UpdateCheckError{"timed out"}),
       std::unexpected(std::string("update check failed: timed out"))},
      {"found", std::nullopt, newer, UpdateInfo{app_context().version, "9.9.9", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp desktop;
    if (c.init_error) desktop.updater->fail_init(*c.init_error);
    desktop.updater->answer(c.check);
    test::LogCapture log;

    EXPECT_EQ(commands::check_for_update_info(desktop.handle), c.answer);
    const bool found = c.answer && c.answer->update_available;
    EXPECT_EQ(desktop.pending(), found ? std::optional<std::string>("9.9.9") : std::nullopt);
    EXPECT_EQ(desktop.menu_offers("Update to v9.9.9"), found);
    EXPECT_TRUE(desktop.notifier->posted().empty());
    // The command answers its caller only, so nothing may be logged above debug.
    EXPECT_FALSE(logs_at_info_or_above(log)) << testing::PrintToString(log.lines());
  }
}

TEST(FlowCheckForUpdateInfo, ALaterFoundReleaseReplacesTheRecordedOne) {
  UpdateApp desktop;
  desktop.updater->answer(newer);
  ASSERT_TRUE(commands::check_for_update_info(desktop.handle));
  auto later = newer;
  later.version = "10.0.0";
  desktop.updater->answer(later);
  // A second find overwrites the pending version instead of keeping the first, and the menu item
  // follows it.
  ASSERT_TRUE(commands::check_for_update_info(desktop.handle));
  EXPECT_EQ(desktop.pending(), "10.0.0");
  EXPECT_TRUE(desktop.menu_offers("Update to v10.0.0"));
}

// The three checks may run at once; the found version is their only shared state.
TEST(FlowUpdateChecks, ChecksRunningAtOnceAllRecordTheFoundRelease) {
  UpdateApp desktop;
  desktop.updater->answer(newer);
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 4; ++i) {
    // A zero delay lets each startup check run at once, so it overlaps with the command and tray
    // checks started in the same round.
    tasks.push_back(StartupUpdateCheck{desktop.handle, std::chrono::milliseconds(0)}.start());
    tasks.push_back(spawn([&] { (void)commands::check_for_update_info(desktop.handle); }));
    tasks.push_back(spawn([&] { tray::check_for_update(desktop.handle); }));
  }
  for (auto& task : tasks) EXPECT_TRUE(task.join());
  // Four rounds of three entry points make twelve checks; all find the same release, so the
  // pending version is 9.9.9 whatever order they finish in.
  EXPECT_EQ(desktop.updater->checks(), 12);
  EXPECT_EQ(desktop.pending(), "9.9.9");
  EXPECT_TRUE(desktop.menu_offers("Update to v9.9.9"));
}

// Keys keep the order current_version, latest_version, update_available, and an empty
// latest_version is written as null, not left out.
TEST(FlowUpdateInfo, JsonKeepsTheKeyOrderAndWritesNullForNoVersion) {
  EXPECT_EQ(nlohmann::json(UpdateInfo{"0.2.9", std::nullopt, false}).dump(),
            R"({"current_version":"0.2.9","latest_version":null,"update_available":false})");
  EXPECT_EQ(nlohmann::json(UpdateInfo{"0.2.9", "1.0.0", true}).dump(),
            R"({"current_version":"0.2.9","latest_version":"1.0.0","update_available":true})");
}

TEST(FlowInstallUpdate, FailsWithTheTextOfTheStepThatFailedLogsItAndRestartsOnlyAfterAnInstall) {
  struct Case {
    const char* name;
    std::optional<std::string> init_error;
    CheckResult check;
    std::optional<std::string> install_error;
    std::optional<std::string> restart_error;
    std::expected<void, std::string> answer;
    bool installs;
  };
  // A missing platform entry fails the install with the check's own text, and a check that finds
  // nothing gives "No update available". Install is reached only with a found release; the restart
  // line and the restart call follow only an install that succeeded.
  const Case cases[] = {
      {"init fails", "no key", std::nullopt, std::nullopt, std::nullopt,
       std::unexpected(std::string("updater init failed: no key")), false},
      {"no entry for this platform", std::nullopt, std::unexpected(platform_error), std::nullopt, std::nullopt,
       std::unexpected("update check failed: " + platform_text), false},
      {"other check error", std::nullopt, std::unexpected(UpdateCheckError{"refused"}), std::nullopt, std::nullopt,
       std::unexpected(std::string("update check failed: refused")), false},
      {"no update", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::unexpected(std::string("No update available")), false},
      {"install fails", std::nullopt, newer, "the signature does not match the file", std::nullopt,
       std::unexpected(std::string("update install failed: the signature does not match the file")), true},
      {"restart fails", std::nullopt, newer, std::nullopt, "restart failed: No such file or directory",
       std::unexpected(std::string("restart failed: No such file or directory")), true},
      {"installed", std::nullopt, newer, std::nullopt, std::nullopt, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp desktop;
    // An earlier check's find stays whatever the install does.
    ASSERT_TRUE(desktop.state().pending_update->lock([](auto& pending) { pending = "5.0.0"; }));
    if (c.init_error) desktop.updater->fail_init(*c.init_error);
    desktop.updater->answer(c.check);
    if (c.install_error) desktop.updater->fail_install(*c.install_error);
    desktop.framework->set_restart_error(c.restart_error);
    test::LogCapture log;

    EXPECT_EQ(commands::install_update(desktop.handle), c.answer);
    // installs() lists each release handed to install, so an install that fails still counts as
    // one attempt.
    EXPECT_EQ(desktop.updater->installs(), c.installs ? std::vector{newer} : std::vector<UpdateRelease>{});
    EXPECT_EQ(log.has("info: downloading v9.9.9..."), c.installs);
    const bool installed = c.installs && !c.install_error;
    EXPECT_EQ(log.has("info: update installed, restarting..."), installed);
    // Restart is called after every successful install, including the case where the restart then
    // fails.
    EXPECT_EQ(desktop.framework->restarts(), installed ? 1 : 0);
    EXPECT_EQ(desktop.pending(), "5.0.0");
    // The window's text is gone once it closes; the log keeps the reason.
    EXPECT_EQ(log.count_starting("error: "), c.answer ? 0u : 1u) << testing::PrintToString(log.lines());
    // Each failure logs exactly one error line, carrying the same text the command returns.
    if (!c.answer) {
      EXPECT_TRUE(log.has("error: " + c.answer.error())) << testing::PrintToString(log.lines());
    }
  }
}

}  // namespace
}  // namespace quillmere
