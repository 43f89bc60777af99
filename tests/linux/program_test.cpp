// The built program as a user starts it, on the test environment's desktop with a home of its
// own: a per-user install of it runs from its prefix with the symbolic tray icon, its tray reaches the panel, its
// windows carry its icon, a second launch is handed to it and ends with 0, closing every window leaves it running, the
// tray menu's Quit ends it with 0, its hotkey sits on the same physical key under a French layout, and one dictation
// through its hotkey against the real backend service reaches the application in front and the history.

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "app/app_config.hpp"
#include "history/history.hpp"
#include "linux/processes.hpp"
#include "linux/trusting_namespace.hpp"
#include "linux/x_keyboard.hpp"
#include "platform/linux/x11/x11_global_shortcuts.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/paste_target.hpp"
#include "support/desktop/sni_host.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path build_dir = fs::read_symlink("/proc/self/exe").parent_path();
const fs::path program = build_dir / "quillmere";
const fs::path backend_program = build_dir / "backend" / "quillmere-backend";

std::vector<std::string> windows_named(const std::string& title) {
  auto found = test::run_command({"xdotool", "search", "--onlyvisible", "--name", title});
  std::vector<std::string> ids;
  std::istringstream lines(found.output);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// The keys the programs of these tests grab: the default record key, this file's record key, the
// cancel key.
constexpr const char* program_keys[] = {"Ctrl+Shift+Space", "Ctrl+Alt+D", "Escape"};

// True once no other client holds a grab on the program's keys. The X server gives a dead
// client's grabs back only when it has noticed the closed connection, so a program started
// before then would find its keys taken.
bool program_keys_free(std::chrono::milliseconds within = 10s) {
  auto shortcuts = X11GlobalShortcuts::open();
  if (!shortcuts) return false;
  return test::eventually(
      [&] {
        return std::ranges::all_of(program_keys, [&](const char* key) {
          const auto accelerator = *parse_accelerator(key);
          if (!(*shortcuts)->register_shortcut(accelerator, [](const Accelerator&, ShortcutState) {})) return false;
          return (*shortcuts)->unregister(accelerator).has_value();
        });
      },
      within);
}

// The port of the configured backend URL, when it names this machine as the test certificate
// does.
std::optional<int> local_backend_port(const std::string& url) {
  const std::string local = "https://localhost";
  if (url == local) return 443;
  if (!url.starts_with(local + ":")) return std::nullopt;
  return std::stoi(url.substr(local.size() + 1));
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"DBUS", "SNI", "NOTIFICATIONS", "X11", "PULSE"}));
    ASSERT_TRUE(fs::exists(program)) << program << " is not built";
    ASSERT_TRUE(program_keys_free()) << "another client still holds the program's keys";
    use_home(home_.path());
  }

  // The home of the next start, with a private runtime directory of its own.
  void use_home(const fs::path& home) {
    home_dir_ = home;
    fs::create_directories(home / "run");
    fs::create_directories(home / "tmp");
    fs::permissions(home / "run", fs::perms::owner_all);
  }

  // The next test starts on a desktop where no program of this one is left, nor its grabs.
  void TearDown() override {
    for (pid_t pid : started_) test::stop(pid);
    if (HasFailure()) std::cerr << "program log:\n" << log() << "\nits output:\n" << output() << '\n';
    EXPECT_TRUE(program_keys_free()) << "the program's keys are still taken after it ended";
  }

  // `prefix` runs the program through another (nsenter), which keeps its PID.
  pid_t start(std::vector<std::string> prefix = {}, const fs::path& which = program) {
    const auto h = home_dir_;
    prefix.push_back(which.string());
    pid_t pid = test::spawn(prefix,
                            {{"HOME", h.string()},
                             {"XDG_DATA_HOME", (h / "data").string()},
                             {"XDG_CONFIG_HOME", (h / "config").string()},
                             {"XDG_CACHE_HOME", (h / "cache").string()},
                             {"XDG_RUNTIME_DIR", (h / "run").string()},
                             {"TMPDIR", (h / "tmp").string()}},
                            {.output_file = (h / "program.out").string()});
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

  // What became of `pid`, for failure messages.
  std::string fate_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return "the program still runs";
    std::erase(started_, pid);
    if (WIFSIGNALED(status)) return "the program was ended by signal " + std::to_string(WTERMSIG(status));
    return "the program exited with " + std::to_string(WEXITSTATUS(status));
  }

  // The tray of `pid` as the panel sees it, once it has registered.
  std::optional<test::ShownTray> tray_of(pid_t pid) {
    std::string service;
    if (!test::eventually([&] { return !(service = test::registered_tray_service(pid)).empty(); }, 30s)) {
      return std::nullopt;
    }
    return test::ShownTray(service);
  }

  fs::path data_dir() const { return home_dir_ / "data" / "app.quillmere"; }

  std::string log() const {
    std::string text;
    const auto dir = home_dir_ / "Library/Logs/Quillmere";
    if (!fs::exists(dir)) return text;
    for (const auto& file : fs::directory_iterator(dir)) text += test::read_file(file.path());
    return text;
  }

  std::string output() const {
    const auto file = home_dir_ / "program.out";
    return fs::exists(file) ? test::read_file(file) : std::string();
  }

  // Makes the namespace that trusts the test CA and starts the backend service in it on the
  // configured port, knowing `phrases`.
  void start_backend(const std::vector<std::string>& phrases) {
    try {
      network_.emplace(test::test_certificates().ca_file, home_.path());
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    const auto port = local_backend_port(app_config().backend.url);
    ASSERT_TRUE(port) << "the configured backend " << app_config().backend.url << " is not on https://localhost";
    const auto grammar = test::write_grammar(home_.path(), phrases);
    const auto& certificates = test::test_certificates();
    started_.push_back(
        test::spawn(network_->inside({backend_program.string(), "--cert", certificates.cert_file.string(), "--key",
                                      certificates.key_file.string(), "--port", std::to_string(*port), "--grammar",
                                      grammar.string()}),
                    {}, {.output_file = backend_log().string()}));
    ASSERT_TRUE(test::eventually([&] { return backend_said().find("listening on port") != std::string::npos; }, 30s))
        << "the backend did not start: " << backend_said();
  }
  fs::path backend_log() const { return home_ / "backend.log"; }
  std::string backend_said() const { return fs::exists(backend_log()) ? test::read_file(backend_log()) : ""; }

  // Says `phrase` into the microphone between two presses of Ctrl+Alt+D.
  void dictate(const std::string& phrase) {
    const auto spoken = home_dir_ / "spoken.wav";
    const auto played = home_dir_ / "played.wav";
    test::speak_to_wav(phrase, spoken);
    test::run_checked({"sox", spoken.string(), played.string(), "pad", "0.3", "0.6"});
    test::run_checked({"xdotool", "key", "--clearmodifiers", "ctrl+alt+d"});
    ASSERT_TRUE(test::eventually([&] { return log().find("recording started") != std::string::npos; }, 10s))
        << "the hotkey did not start a recording";
    // The first recording builds the indicator, the program's first window, and with it loads
    // the web-view module; while the loader maps it no thread can start, the capture's either.
    ASSERT_TRUE(test::eventually([&] { return log().find("stream playing") != std::string::npos; }, 10s))
        << "the capture never ran";
    test::run_checked({"paplay", played.string()});
    test::run_checked({"xdotool", "key", "--clearmodifiers", "ctrl+alt+d"});
  }

  test::TempDir home_;
  std::optional<test::TrustingNamespace> network_;
  fs::path home_dir_;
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
       {"bin/quillmere", "bin/quillmere-osascript", "lib/quillmere/quillmere-webview.so",
        "share/applications/app.quillmere.desktop", "share/metainfo/app.quillmere.quillmere.metainfo.xml",
        "share/icons/hicolor/256x256/apps/app.quillmere.png",
        "share/icons/hicolor/symbolic/apps/app.quillmere-symbolic.svg"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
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
