// The built program as a user starts it, on the test environment's desktop with a home of its
// own: a per-user install of it runs from its prefix with the symbolic tray icon, its tray reaches the panel, its
// windows carry its icon, a second launch is handed to it and ends with 0, closing every window leaves it running, the
// tray menu's Quit ends it with 0, its hotkey sits on the same physical key under a French layout, and one dictation
// through its hotkey against the real backend service reaches the application in front and the history.

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "history/history.hpp"
#include "linux/x_keyboard.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/program_fixture.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::build_dir;
using test::program_keys_free;
using test::ProgramTest;
using test::windows_named;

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
  // It carries the application's 32 x 32 icon.
  EXPECT_TRUE(test::run_command({"xprop", "-notype", "-id", onboarding.front(), "32c", "_NET_WM_ICON"})
                  .output.starts_with("_NET_WM_ICON = 32, 32, "));
  test::run_checked({"xdotool", "key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(test::eventually([&] { return windows_named("Welcome to Quillmere").empty(); }))
      << "Alt+F4 did not close the onboarding window";
  EXPECT_EQ(exit_within(pid, 2s), std::nullopt) << "the program ended with its last window";
  EXPECT_EQ(test::registered_tray_service(pid), tray->service());

  // Quit exits at once, so the reply to the click may never come; the exit status is the answer.
  (void)tray->event(tray->dbus_id_of("Quit"), "clicked");
  EXPECT_EQ(exit_within(pid, 10s), 0);
  // It gave its keys back itself, before it ended.
  EXPECT_TRUE(program_keys_free(0ms)) << "the keys were still taken when the program had ended";
}

// Key codes are evdev's: 24 is the key a US keyboard calls Q, where French puts A; French puts Q
// on 38.
TEST_F(ProgramTest, UnderAFrenchLayoutCtrlQStartsARecordingOnTheKeyCalledQOnAUsKeyboard) {
  const test::KeyboardLayout french("fr");
  fs::create_directories(data_dir());
  test::write_file(data_dir() / "settings.json", R"({"app_settings": {"onboarding_completed": true,
      "hotkey": "Ctrl+Q"}})");
  const pid_t pid = start();
  ASSERT_TRUE(tray_of(pid)) << "the tray never reached the panel";
  test::OtherClient other;
  ASSERT_TRUE(test::eventually([&] { return other.finds_taken(24, ControlMask); }))
      << "Ctrl was never grabbed on key code 24; its log:\n"
      << log();

  test::tap_key_code(38, {XK_Control_L});
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(log().find("recording started"), std::string::npos) << "key code 38 started a recording";
  test::tap_key_code(24, {XK_Control_L});
  EXPECT_TRUE(test::eventually([&] { return log().find("recording started") != std::string::npos; }, 10s))
      << "key code 24 did not start a recording; " << fate_of(pid);
}

// As a user installs it for themself: the program runs from the prefix, its windows open on the
// web-view module installed there, and the panel is told where the symbolic idle icon is.
TEST_F(ProgramTest, APerUserInstallRunsFromItsPrefixWithTheSymbolicTrayIcon) {
  const auto prefix = home_ / ".local";
  test::run_checked({"cmake", "--install", build_dir.string(), "--prefix", prefix.string(), "--component", "program"});
  for (const char* file :
       {"bin/quillmere", "lib/quillmere/quillmere-webview.so", "share/applications/app.quillmere.desktop",
        "share/metainfo/app.quillmere.quillmere.metainfo.xml", "share/icons/hicolor/256x256/apps/app.quillmere.png",
        "share/icons/hicolor/symbolic/apps/app.quillmere-symbolic.svg"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
  std::vector<std::string> in_bin;
  for (const auto& entry : fs::directory_iterator(prefix / "bin")) in_bin.push_back(entry.path().filename());
  EXPECT_EQ(in_bin, std::vector<std::string>{"quillmere"}) << "nothing goes beside the program";
  EXPECT_NE(test::read_file(prefix / "share/applications/app.quillmere.desktop")
                .find("\nExec=" + (prefix / "bin/quillmere").string() + "\n"),
            std::string::npos);

  const pid_t pid = start({}, prefix / "bin/quillmere");
  auto tray = tray_of(pid);
  ASSERT_TRUE(tray) << "the tray never reached the panel";
  auto text = [&](const char* name) {
    auto value = tray->item_property(name);
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : "";
  };
  EXPECT_EQ(text("IconName"), "app.quillmere-symbolic");
  EXPECT_EQ(text("IconThemePath"), (prefix / "share/icons").string());
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), prefix / "bin/quillmere");
  // A first run: the onboarding window, on the web-view module from the prefix.
  EXPECT_TRUE(test::eventually([&] { return windows_named("Welcome to Quillmere").size() == 1; }, 30s))
      << "no onboarding window; its log:\n"
      << log();
}

TEST_F(ProgramTest, ADictationThroughTheHotkeyIsPastedIntoTheWindowInFrontAndKept) {
  const std::string phrase = "open the door please";
  start_backend({phrase, "hello world", "good morning everyone"});
  if (HasFatalFailure()) return;

  fs::create_directories(data_dir());
  test::write_file(data_dir() / "settings.json", R"({"app_settings": {"onboarding_completed": true,
      "hotkey": "Ctrl+Alt+D", "auto_paste": true, "history_enabled": true}})");
  const pid_t pid = start(network_->inside({}));
  ASSERT_TRUE(tray_of(pid)) << "the tray never reached the panel";
  test::PasteTarget target("quillmere-dictation-target", "DictationTarget");
  ASSERT_TRUE(target.wait_until_focused());

  dictate(phrase);
  if (HasFatalFailure()) return;
  EXPECT_EQ(target.wait_for_text(phrase), phrase) << fate_of(pid) << "; backend log:\n" << backend_said();
  // The row is written after the paste; opening the database before the program made it would
  // make it here.
  const auto database = data_dir() / "history.db";
  std::vector<TranscriptionEntry> rows;
  EXPECT_TRUE(test::eventually(
      [&] {
        if (!fs::exists(database)) return false;
        auto history = HistoryManager::open(database);
        auto all = history ? history->get_all(10) : std::unexpected(history.error());
        if (all) rows = std::move(*all);
        return !rows.empty();
      },
      10s))
      << "no history row; " << fate_of(pid) << "; its log:\n"
      << log() << "its output:\n"
      << output();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, phrase);
  EXPECT_EQ(rows[0].provider_id, "backend");
  EXPECT_EQ(rows[0].language, "en");
  EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended after the dictation";
}

// What a user may find in the data directory at start: every store file broken in turn, and a
// directory the program cannot write. The program starts and is usable; a dictation through the
// hotkey works, or says why where the directory cannot be used; the user's bytes are still there.
TEST_F(ProgramTest, BrokenStoreFilesAndAReadOnlyDataDirectoryLockNobodyOut) {
  const std::string phrase = "hello world";
  start_backend({phrase, "open the door please"});
  if (HasFatalFailure()) return;

  const std::string settings = R"({"app_settings": {"onboarding_completed": true, "hotkey": "Ctrl+Alt+D",
      "auto_paste": true, "history_enabled": true}})";
  const std::string truncated_settings = R"({"app_settings": {"onboarding_completed": tr)";
  const std::string broken_secrets = R"({"device_id": [1e400]})";
  const std::string broken_history = "SQLite format 3, or so it says";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // in the data directory
    bool read_only;
    bool first_run;  // the settings are the defaults: the onboarding window opens, no hotkey
    // Where the bytes of the broken file are afterwards, when it was moved aside.
    const char* moved_to;
    // Logged and shown instead of a pasted phrase; empty when the dictation works.
    const char* reason;
  };
  const Case cases[] = {
      {"settings", {{"settings.json", truncated_settings}}, false, true, "settings.json.broken-", ""},
      {"secrets",
       {{"settings.json", settings}, {"secrets.json", broken_secrets}},
       false,
       false,
       "secrets.json.broken-",
       ""},
      {"history", {{"settings.json", settings}, {"history.db", broken_history}}, false, false, nullptr, ""},
      {"read-only",
       {{"settings.json", settings}, {"secrets.json", broken_secrets}},
       true,
       false,
       nullptr,
       "could not be moved aside (Read-only file system)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_home(home_ / c.name);
    fs::create_directories(data_dir());
    for (const auto& [name, bytes] : c.files) test::write_file(data_dir() / name, bytes);
    std::vector<std::string> prefix;
    if (c.read_only) {
      // Read-only inside the namespace only; root would write through any mode bits.
      prefix = {"sh", "-c", "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                data_dir().string()};
    }
    const std::size_t notes_before = test::peer_log("QM_NOTIFICATIONS_LOG").size();
    const pid_t pid = start(network_->inside(prefix));
    ASSERT_TRUE(tray_of(pid)) << "the tray never reached the panel; " << fate_of(pid) << "\n" << log();

    if (c.first_run) {
      // The defaults hold: a first run, whose window opens instead of a dead program.
      EXPECT_TRUE(test::eventually([&] { return windows_named("Welcome to Quillmere").size() == 1; }, 30s));
    } else {
      test::PasteTarget target("quillmere-broken-target", std::string("BrokenTarget-") + c.name);
      ASSERT_TRUE(target.wait_until_focused());
      dictate(phrase);
      if (HasFatalFailure()) return;
      if (*c.reason == '\0') {
        EXPECT_EQ(target.wait_for_text(phrase), phrase) << fate_of(pid) << "\n" << log();
      } else {
        const auto shown = [&] {
          const auto notes = test::peer_log("QM_NOTIFICATIONS_LOG");
          for (std::size_t i = notes_before; i < notes.size(); ++i) {
            if (notes[i].value("body", "").find(c.reason) != std::string::npos) return true;
          }
          return false;
        };
        EXPECT_TRUE(test::eventually(shown, 20s)) << "no notification says why; " << log();
        EXPECT_NE(log().find(c.reason), std::string::npos) << log();
      }
    }
    EXPECT_EQ(exit_within(pid, 0ms), std::nullopt) << "the program ended";
    test::stop(pid);
    std::erase(started_, pid);

    for (const auto& [name, bytes] : c.files) {
      if (name == "settings.json" && bytes == settings) continue;
      fs::path kept = data_dir() / name;
      if (c.moved_to) {
        for (const auto& entry : fs::directory_iterator(data_dir())) {
          if (entry.path().filename().string().starts_with(c.moved_to)) kept = entry.path();
        }
      }
      EXPECT_EQ(test::read_file(kept), bytes) << kept;
    }
  }
}

}  // namespace
}  // namespace quillmere
