// The built program's windows in its own WebKitGTK views, driven through WebKitWebDriver: the
// pages run against the real command dispatcher, settings store, history database, clipboard and
// X11 shortcuts. Windows are opened from the tray menu as a user does; shortcuts are typed with
// real X key presses.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/history.hpp"
#include "support/command.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/sni_host.hpp"
#include "support/desktop/web_driver.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "quillmere";

// The page's own check of the settings rows (each label on one line, every control inside its
// card), shared with the browser checks.
std::string settings_layout() {
  auto script = read_file(fs::path(QUILLMERE_SOURCE_DIR) / "web/e2e/settings-layout.js");
  script.erase(0, script.find("function"));
  return script + "\nreturn settingsLayout();";
}

class RealView : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(environment_has({"DBUS", "SNI", "X11", "PULSE"}));
    ASSERT_TRUE(fs::exists(program)) << program << " is not built";
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    fs::create_directories(data_dir());
    // The driver hands its environment to the program.
    for (const auto& [name, dir] : {std::pair{"HOME", ""},
                                    {"XDG_DATA_HOME", "data"},
                                    {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_RUNTIME_DIR", "run"}}) {
      ::setenv(name, (home_ / dir).c_str(), 1);
    }
    run_checked({"setxkbmap", "us"});
  }

  fs::path data_dir() const { return home_ / "data" / "app.quillmere"; }

  // The settings store's file, as the program keeps it: the settings under "app_settings"; the
  // keys not given take their defaults.
  void store_settings(const json& changes = json::object()) {
    json settings = {{"onboarding_completed", true}};
    settings.update(changes);
    write_file(data_dir() / "settings.json", json{{"app_settings", settings}}.dump());
  }

  json stored_settings() const {
    const auto file = data_dir() / "settings.json";
    if (!fs::exists(file)) return json::object();
    const auto stored = json::parse(read_file(file), nullptr, false);
    return stored.is_object() ? stored.value("app_settings", json::object()) : json::object();
  }

  // Waits until the stored settings hold `key` = `value`.
  ::testing::AssertionResult stored(const std::string& key, const json& value) {
    if (eventually([&] { return stored_settings().value(key, json()) == value; }, 10s)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << key << " is not " << value << " in " << stored_settings().dump();
  }

  void start() {
    driver_ = std::make_unique<WebDriver>(program);
    std::string service;
    ASSERT_TRUE(eventually([&] { return !(service = registered_tray_service(driver_->program_pid())).empty(); }, 30s))
        << "the tray never reached the panel";
    tray_ = std::make_unique<ShownTray>(service);
  }

  // Opens a window from the tray menu and drives its page.
  void open_from_tray(const std::string& item, const std::string& route) {
    ASSERT_TRUE(tray_->event(tray_->dbus_id_of(item), "clicked"));
    ASSERT_TRUE(driver_->switch_to_route(route)) << "no window shows " << route;
    ASSERT_TRUE(driver_->wait_until("document.querySelector('h1')")) << route << " did not render";
  }

  void click_button(const std::string& text) { driver_->click("//button[contains(., \"" + text + "\")]", "xpath"); }
  bool shows(const std::string& text) {
    return driver_->wait_until("document.body.textContent.includes(" + json(text).dump() + ")");
  }

  // Keeps every "recording-state-changed" the page receives, in order.
  void record_states() {
    driver_->execute(
        "window.__states = []; window.__QUILLMERE__.listen('recording-state-changed', (e) => "
        "window.__states.push(e.payload));");
  }
  bool saw_state(const std::string& state) {
    return driver_->wait_until("window.__states.includes('\"" + state + "\"')", 10s);
  }

  // For a person to look at, not a check: on a loaded machine the driver may not answer in time.
  void shot(const std::string& name) {
    try {
      driver_->screenshot(screenshot_dir() / (name + ".png"));
    } catch (const std::exception& e) {
      std::cerr << "no screenshot " << name << ": " << e.what() << '\n';
    }
  }

  TempDir home_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<ShownTray> tray_;
};

TEST_F(RealView, SettingsChangesReachTheStoreAndKeepWhatTheHistoryWindowStored) {
  store_settings({{"history_enabled", false}});
  start();
  open_from_tray("Settings", "#settings");
  ASSERT_TRUE(driver_->wait_until("document.querySelector('[aria-label=\"Launch at Login\"]')"));
  driver_->click("[role=switch][aria-label='Launch at Login']");
  EXPECT_TRUE(stored("launch_at_login", true));
  // The program acted on it, not only stored it.
  EXPECT_TRUE(eventually([&] { return fs::exists(home_ / "config/autostart/quillmere.desktop"); }, 5s));

  // The history window turns saving on while the settings window stays open.
  open_from_tray("History", "#history");
  ASSERT_TRUE(driver_->wait_until("!document.querySelector('input[type=checkbox]').disabled"));
  driver_->click("input[type=checkbox]");
  ASSERT_TRUE(stored("history_enabled", true));

  ASSERT_TRUE(driver_->switch_to_route("#settings"));
  driver_->click("[role=switch][aria-label='Notifications']");
  EXPECT_TRUE(stored("completion_notification", false));
  EXPECT_EQ(stored_settings().value("history_enabled", false), true) << "the settings window undid the history window";
  EXPECT_EQ(stored_settings().value("launch_at_login", false), true);
}

TEST_F(RealView, TheLongestShortcutsFitTheSettingsWindow) {
  store_settings({{"hotkey", "Ctrl+Alt+Shift+Cmd+PrintScreen"},
                  {"cancel_hotkey", "Ctrl+Alt+Shift+Cmd+ScrollLock"},
                  {"ptt_hotkey", "Ctrl+Alt+Shift+Cmd+PageDown"}});
  start();
  open_from_tray("Settings", "#settings");
  ASSERT_TRUE(driver_->wait_until("document.querySelectorAll('kbd').length >= 15"));
  EXPECT_EQ(driver_->execute("return [innerWidth, innerHeight]"), json::array({640, 480}));
  shot("settings-longest-shortcuts");
  const auto rows = driver_->execute(settings_layout());
  ASSERT_EQ(rows.size(), 9u) << rows.dump();
  for (const auto& row : rows) {
    EXPECT_EQ(row["lines"], 1) << row["name"] << " is squeezed";
    EXPECT_TRUE(row["inside"].get<bool>()) << "a control of " << row["name"] << " leaves the card";
  }
}

TEST_F(RealView, AShortcutCapturedWithSuperIsStoredAndStartsARecording) {
  store_settings();
  start();
  open_from_tray("Settings", "#settings");
  record_states();
  driver_->click("[data-setting='Global Hotkey'] button");
  ASSERT_TRUE(driver_->wait_until("document.body.textContent.includes('Press keys...')"));
  run_checked({"xdotool", "key", "super+k"});
  ASSERT_TRUE(stored("hotkey", "Cmd+K"));
  EXPECT_TRUE(driver_->wait_until("!document.body.textContent.includes('Press keys...')"));
  shot("settings-super-shortcut");

  run_checked({"xdotool", "key", "super+k"});
  EXPECT_TRUE(saw_state("recording")) << "Cmd+K did not start a recording";
  // The old key is free again.
  run_checked({"xdotool", "key", "super+k"});
  EXPECT_TRUE(saw_state("transcribing"));
}

// The wave's animations run at the page's own frame rate in the real engine: each frame drawn in
// software costs both processes a round trip.
TEST_F(RealView, TheRecordingIndicatorDrawsItsWaveAtThePagesFrameRate) {
  store_settings();
  start();
  ASSERT_TRUE(tray_->event(tray_->dbus_id_of("Start Recording"), "clicked"));
  ASSERT_TRUE(driver_->switch_to_route("#indicator")) << "the indicator did not open";
  ASSERT_TRUE(
      driver_->wait_until("document.querySelector('[data-testid=indicator-pill]')?.dataset.mode === 'recording'"));
  EXPECT_TRUE(
      driver_->wait_until("document.getAnimations().filter((a) => a.animationName === 'wave-bar').length === 12 && "
                          "document.getAnimations().every((a) => a.frameRate === 30)"))
      << driver_->execute("return document.getAnimations().map((a) => [a.animationName, a.frameRate])").dump();
  shot("indicator-recording");
}

TEST_F(RealView, TheHistoryWindowListsSearchesCopiesAndDeletesStoredRows) {
  store_settings({{"history_enabled", true}});
  {
    auto history = HistoryManager::open(data_dir() / "history.db");
    ASSERT_TRUE(history) << history.error();
    const std::int64_t now = std::time(nullptr);
    std::int64_t age = 300;
    for (const auto& text : {"first note about the garden", "second note about the meeting", "third note"}) {
      ASSERT_TRUE(history->insert_with_limit({0, text, now - (age -= 60), 1200, "backend", "en"}, 0));
    }
  }
  start();
  open_from_tray("History", "#history");
  const std::string cards = "document.querySelectorAll('[data-testid=history-entry]')";
  ASSERT_TRUE(driver_->wait_until(cards + ".length === 3"));
  EXPECT_TRUE(driver_->execute("return " + cards + "[0].textContent.startsWith('third note')") == true)
      << "the newest row is not first";

  driver_->type("input[type=search]", "meeting");
  ASSERT_TRUE(driver_->wait_until(cards + ".length === 1")) << "the search did not narrow the list";
  driver_->click("//*[@data-testid='history-entry']//button[text()='Copy']", "xpath");
  EXPECT_TRUE(eventually(
      [] {
        return run_command({"xclip", "-o", "-selection", "clipboard"}, Stderr::discarded).output ==
               "second note about the meeting";
      },
      5s))
      << "the copied entry is not on the clipboard";

  driver_->click("//*[@data-testid='history-entry']//button[text()='Delete']", "xpath");
  ASSERT_TRUE(driver_->wait_until(cards + ".length === 0"));
  auto left = HistoryManager::open(data_dir() / "history.db")->get_all(10);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ(left->at(0).text, "third note");
  EXPECT_EQ(left->at(1).text, "first note about the garden");
}

TEST_F(RealView, OnboardingStoresItsChoicesAndRegistersTheRecordKey) {
  write_file(data_dir() / "settings.json", "{}");
  start();
  // The session's own view stays open and hears the program's events.
  ASSERT_TRUE(driver_->switch_to_route(""));
  record_states();
  ASSERT_TRUE(driver_->switch_to_route("#onboarding")) << "a first run opens no onboarding window";
  ASSERT_TRUE(shows("Get Started"));
  click_button("Get Started");
  ASSERT_TRUE(shows("Choose your language"));
  click_button("German");
  click_button("Continue");
  ASSERT_TRUE(shows("Set up your workflow"));
  click_button("Continue");
  ASSERT_TRUE(shows("Speak naturally in German"));
  click_button("Start using Quillmere");
  EXPECT_TRUE(stored("onboarding_completed", true));
  EXPECT_EQ(stored_settings().value("language", ""), "de");
  EXPECT_TRUE(eventually([&] { return !driver_->switch_to_route("#onboarding", 1s); }, 10s)) << "the window stayed";

  ASSERT_TRUE(driver_->switch_to_route(""));
  run_checked({"xdotool", "key", "ctrl+shift+space"});
  EXPECT_TRUE(saw_state("recording")) << "the record key was not registered";
}

}  // namespace
}  // namespace quillmere::test
