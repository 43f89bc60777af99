/*
 * Tests the get_settings, update_settings and complete_onboarding commands against a command
 * application with test store, shortcut and autostart services. SettingsApp recreates what
 * start-up leaves behind, and each test sends a changed copy of those settings. Each test then
 * checks AppState, the stored file, the registered shortcuts and, for refusals, that nothing was
 * saved. The cases show update_settings comparing keys with the copy in AppState and moving back
 * every key already moved when anything is refused. They also show it setting AppState before
 * writing the store, so a save failure leaves AppState ahead of the store.
 */
#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "hotkey/hotkey.hpp"
#include "support/command_app.hpp"
#include "support/log_capture.hpp"

namespace quillmere {
namespace {

using nlohmann::json;

// Spells out the three key fields and marks onboarding done, so the tests do not depend on which
// keys the defaults hold.
AppSettings onboarded() {
  AppSettings settings = AppSettings::defaults();
  settings.hotkey = "Ctrl+Shift+Space";
  settings.cancel_hotkey = "Escape";
  settings.ptt_hotkey = "";
  settings.onboarding_completed = true;
  return settings;
}

// An application as start-up leaves it: `current` in AppState and in the store, its record key
// and push-to-talk key (when set) registered.
struct SettingsApp : test::CommandApp {
  // Settings go into AppState and the store first, then the keys are registered; saves_before is
  // read last so the constructor's own save is not counted.
  explicit SettingsApp(AppSettings settings = onboarded()) : current(std::move(settings)) {
    state().set_settings(current);
    EXPECT_TRUE(ConfigManager::save(handle, current));
    EXPECT_TRUE(HotkeyManager::register_hotkey(handle, current.hotkey));
    if (!current.ptt_hotkey.empty()) {
      EXPECT_TRUE(HotkeyManager::register_ptt(handle, current.ptt_hotkey));
    }
    saves_before = stores->saves;
  }

  CommandResult update(const AppSettings& next) const {
    // Sends the sorted-key form from serialize(); RoundTripThroughGetSettings covers sending the
    // field-order form.
    return call("update_settings", {{"settings", next.serialize()}});
  }

  std::optional<AppSettings> stored() const {
    auto file = stores->files.find("settings.json");
    // No file, no app_settings key, or a value the reader refuses all give nullopt, which compares
    // unequal to any settings.
    if (file == stores->files.end() || !file->second.contains("app_settings")) return std::nullopt;
    auto settings = AppSettings::deserialize(file->second["app_settings"]);
    return settings ? std::optional(*settings) : std::nullopt;
  }

  // Neither AppState nor the store took the refused settings.
  void expect_unchanged() const {
    EXPECT_EQ(state().get_settings(), current);
    EXPECT_EQ(stored(), current);
    EXPECT_EQ(stores->saves, saves_before);
  }

  AppSettings current;
  int saves_before = 0;
};

// The registrations `texts` name, in the order the fake lists them.
std::vector<Accelerator> keys(std::initializer_list<const char*> texts) {
  std::vector<Accelerator> parsed;
  // Every text must parse, since the result is dereferenced without a check; sorting makes the
  // list match whatever order the texts are given in.
  for (const char* text : texts) parsed.push_back(*parse_accelerator(text));
  std::ranges::sort(parsed);
  return parsed;
}

// Takes the settings by value, so the caller's object stays as it was and each call gives a new
// one.
AppSettings with(AppSettings settings, const std::function<void(AppSettings&)>& change) {
  change(settings);
  return settings;
}

TEST(GetSettings, AnswersTheStoredObjectInFieldOrder) {
  SettingsApp app;
  // AppState now differs from the store, so an answer with language en shows the command reads the
  // store.
  app.state().set_settings(with(app.current, [](AppSettings& s) { s.language = "fr"; }));  // not what it reads

  const auto answer = app.call("get_settings");
  ASSERT_TRUE(answer) << answer.error();
  // Equal to the field-order text, so the answer runs from hotkey to onboarding_completed with all
  // 18 keys.
  EXPECT_EQ(answer->dump(), app.current.to_ordered_json_text());
  EXPECT_EQ(answer->begin().key(), "hotkey");
  EXPECT_EQ(std::prev(answer->end()).key(), "onboarding_completed");
  EXPECT_EQ(answer->size(), 18u);
}

TEST(GetSettings, AnswersTheDefaultsWhenNothingIsStoredAndPassesAStoreErrorOn) {
  test::CommandApp app;
  const auto answer = app.call("get_settings");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), AppSettings::defaults().to_ordered_json_text());

  app.stores->open_error = "settings.json is not readable";
  // The store's open error is the whole answer, passed on unchanged.
  EXPECT_EQ(app.call("get_settings"), CommandResult(std::unexpected(std::string("settings.json is not readable"))));
}

TEST(UpdateSettings, RoundTripThroughGetSettings) {
  SettingsApp app;
  auto page_copy = app.call("get_settings");
  ASSERT_TRUE(page_copy) << page_copy.error();
  (*page_copy)["language"] = "de";
  (*page_copy)["auto_paste"] = true;
  (*page_copy)["max_history_entries"] = 7;
  // The field-ordered object read from get_settings is accepted as is, so the page can send back
  // what it read.
  EXPECT_EQ(app.call("update_settings", {{"settings", json(*page_copy)}}), CommandResult(nullptr));

  const auto answer = app.call("get_settings");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), page_copy->dump());
  EXPECT_EQ(app.state().get_settings().language, "de");
}

TEST(UpdateSettings, SettingsEqualToTheCopyRegisterNothingAndAreStillSaved) {
  SettingsApp app;
  const auto calls_before = app.shortcuts->calls();
  EXPECT_EQ(app.update(app.current), CommandResult(nullptr));
  // No shortcut call at all is made when nothing changed, yet the store is still written once.
  EXPECT_EQ(app.shortcuts->calls(), calls_before);
  EXPECT_EQ(app.autostart->changes(), 0);
  EXPECT_EQ(app.stores->saves, app.saves_before + 1);
  EXPECT_EQ(app.stored(), app.current);
}

TEST(UpdateSettings, ComparesWithTheCopyInAppStateNotTheStore) {
  SettingsApp app;
  // The store already holds the new key; the copy, and the registration, still the old one.
  const AppSettings next = with(app.current, [](AppSettings& s) { s.hotkey = "Alt+R"; });
  // The store already matches `next`, yet the key still moves, which shows the comparison is with
  // AppState.
  ASSERT_TRUE(ConfigManager::save(app.handle, next));
  EXPECT_EQ(app.update(next), CommandResult(nullptr));
  EXPECT_FALSE(app.registered("Ctrl+Shift+Space"));
  EXPECT_TRUE(app.registered("Alt+R"));
}

TEST(UpdateSettings, ANewRecordKeyReplacesTheOldRegistration) {
  SettingsApp app;
  const AppSettings next = with(app.current, [](AppSettings& s) { s.hotkey = "Alt+R"; });
  EXPECT_EQ(app.update(next), CommandResult(nullptr));
  EXPECT_FALSE(app.registered("Ctrl+Shift+Space"));
  EXPECT_TRUE(app.registered("Alt+R"));
  EXPECT_EQ(app.state().get_settings(), next);
  EXPECT_EQ(app.stored(), next);
}

TEST(UpdateSettings, AnEmptyRecordKeyIsRefusedAndTheOldOneStaysRegistered) {
  SettingsApp app;
  const auto answer = app.update(with(app.current, [](AppSettings& s) { s.hotkey = ""; }));
  ASSERT_FALSE(answer);
  // The parser's message for the empty text follows the prefix; the old registration is untouched
  // and nothing is saved.
  EXPECT_TRUE(answer.error().starts_with("Global hotkey is unavailable: Invalid shortcut '': ")) << answer.error();
  EXPECT_TRUE(app.registered("Ctrl+Shift+Space"));
  app.expect_unchanged();
}

TEST(UpdateSettings, PushToTalkConflictsAreRefusedAndTheRecordKeyMovesBack) {
  struct Case {
    const char* hotkey;
    const char* cancel_hotkey;
    const char* ptt_hotkey;
    const char* error;
  };
  // The first case moves the record key and sets push-to-talk to the same key; the third changes
  // the cancel key too, showing the conflict check uses the new cancel key.
  const Case cases[] = {
      {"Alt+R", "Escape", "Alt+R", "Error: PTT hotkey is unavailable: same as recording hotkey"},
      {"Ctrl+Shift+Space", "Escape", "Escape", "Error: PTT hotkey is unavailable: same as cancel hotkey"},
      {"Ctrl+Shift+Space", "F8", "F8", "Error: PTT hotkey is unavailable: same as cancel hotkey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SettingsApp app;
    const AppSettings next = with(app.current, [&](AppSettings& s) {
      s.hotkey = c.hotkey;
      s.cancel_hotkey = c.cancel_hotkey;
      s.ptt_hotkey = c.ptt_hotkey;
    });
    EXPECT_EQ(app.update(next), CommandResult(std::unexpected(std::string(c.error))));
    // The record key moved in the same call is moved back, like the settings.
    EXPECT_EQ(app.shortcuts->registered(), keys({"Ctrl+Shift+Space"}));
    app.expect_unchanged();
  }
}

TEST(UpdateSettings, PushToTalkKeyIsSetMovedAndCleared) {
  SettingsApp app;
  const AppSettings set = with(app.current, [](AppSettings& s) { s.ptt_hotkey = "F9"; });
  EXPECT_EQ(app.update(set), CommandResult(nullptr));
  EXPECT_TRUE(app.registered("F9"));

  const AppSettings moved = with(set, [](AppSettings& s) { s.ptt_hotkey = "Alt+F9"; });
  EXPECT_EQ(app.update(moved), CommandResult(nullptr));
  // Moving the key leaves only the new one registered.
  EXPECT_FALSE(app.registered("F9"));
  EXPECT_TRUE(app.registered("Alt+F9"));

  // An empty key makes no conflict check and unregisters the one set before.
  const AppSettings cleared = with(moved, [](AppSettings& s) { s.ptt_hotkey = ""; });
  EXPECT_EQ(app.update(cleared), CommandResult(nullptr));
  EXPECT_FALSE(app.registered("Alt+F9"));
  EXPECT_EQ(app.stored(), cleared);
}

TEST(UpdateSettings, APushToTalkKeyThatCannotBeRegisteredIsRefusedAndTheOldOneComesBack) {
  SettingsApp app(with(onboarded(), [](AppSettings& s) { s.ptt_hotkey = "F9"; }));
  // The test shortcut service refuses F10 with this reason, which appears at the end of the PTT
  // error text.
  app.shortcuts->refuse(*parse_accelerator("F10"), "taken by another application");
  EXPECT_EQ(app.update(with(app.current, [](AppSettings& s) { s.ptt_hotkey = "F10"; })),
            CommandResult(std::unexpected(std::string(
                "Error: PTT hotkey is unavailable: Failed to register PTT shortcut: taken by another application"))));
  // The earlier push-to-talk key is registered again after the refusal.
  EXPECT_TRUE(app.registered("F9"));
  app.expect_unchanged();
}

// After any refusal the registered keys are those of the settings kept, so the next save that
// mends the refused value goes through, and so do the ones after it.
TEST(UpdateSettings, ARefusalAfterTheRecordKeyMovedPutsItBackAndTheNextSavesWork) {
  SettingsApp app(with(onboarded(), [](AppSettings& s) { s.ptt_hotkey = "F9"; }));
  // The refusal comes from the cancel key F8 in a call that also moves the record key to Alt+R.
  app.shortcuts->refuse(*parse_accelerator("F8"), "taken by another application");
  const auto refused = with(app.current, [](AppSettings& s) {
    s.hotkey = "Alt+R";
    s.cancel_hotkey = "F8";
  });
  EXPECT_FALSE(app.update(refused));
  // Alt+R is gone and F9 stays, so the record key was put back.
  EXPECT_EQ(app.shortcuts->registered(), keys({"Ctrl+Shift+Space", "F9"}));
  app.expect_unchanged();

  const auto mended = with(refused, [](AppSettings& s) { s.cancel_hotkey = "F7"; });
  EXPECT_EQ(app.update(mended), CommandResult(nullptr));
  // The probe of F7 leaves no registration, so only the new record key and F9 remain.
  EXPECT_EQ(app.shortcuts->registered(), keys({"Alt+R", "F9"}));
  const auto later = with(mended, [](AppSettings& s) { s.language = "de"; });
  EXPECT_EQ(app.update(later), CommandResult(nullptr));
  EXPECT_EQ(app.stored(), later);
}

TEST(UpdateSettings, ARefusedPushToTalkKeyWhileRecordingPutsTheCancelKeyBack) {
  SettingsApp app;
  app.state().set_recording_state(RecordingState::recording());
  ASSERT_TRUE(HotkeyManager::register_cancel(app.handle, "Escape"));
  app.shortcuts->refuse(*parse_accelerator("F10"), "taken by another application");
  EXPECT_FALSE(app.update(with(app.current, [](AppSettings& s) {
    s.hotkey = "Alt+R";
    s.cancel_hotkey = "F8";
    s.ptt_hotkey = "F10";
  })));
  // The record key and the cancel key, both changed in this call, are back as before; no
  // push-to-talk key was set before, so none is registered.
  EXPECT_EQ(app.shortcuts->registered(), keys({"Ctrl+Shift+Space", "Escape"}));
  app.expect_unchanged();
}

TEST(UpdateSettings, ANewCancelKeyWhileIdleIsOnlyProbed) {
  SettingsApp app;
  const AppSettings next = with(app.current, [](AppSettings& s) { s.cancel_hotkey = "F8"; });
  EXPECT_EQ(app.update(next), CommandResult(nullptr));
  const auto calls = app.shortcuts->calls();
  // calls() lists each shortcut call as text; a register of F8 is there, yet F8 is not held
  // afterwards, so while idle the key is only tested.
  EXPECT_NE(std::ranges::find(calls, "register F8"), calls.end());
  EXPECT_FALSE(app.registered("F8"));
  EXPECT_EQ(app.stored(), next);
}

TEST(UpdateSettings, ARefusedCancelKeyIsReportedAndNothingIsStored) {
  SettingsApp app;
  app.shortcuts->refuse(*parse_accelerator("F8"), "taken by another application");
  EXPECT_EQ(app.update(with(app.current, [](AppSettings& s) { s.cancel_hotkey = "F8"; })),
            CommandResult(std::unexpected(std::string(
                "Cancel hotkey is unavailable: Failed to register shortcut: taken by another application"))));
  app.expect_unchanged();
}

TEST(UpdateSettings, ANewCancelKeyWhileRecordingMovesTheRegistration) {
  struct Case {
    const char* old_key;
    const char* new_key;
  };
  for (const auto& c : {Case{"Escape", "F8"}, Case{"Escape", ""}, Case{"", "F8"}}) {
    SCOPED_TRACE(std::string(c.old_key) + " -> " + c.new_key);
    SettingsApp app(with(onboarded(), [&](AppSettings& s) { s.cancel_hotkey = c.old_key; }));
    app.state().set_recording_state(RecordingState::recording());
    // An empty string means no cancel key: clearing it unregisters the old one, and setting one
    // where there was none registers it.
    const bool had_key = *c.old_key != '\0';
    const bool gets_key = *c.new_key != '\0';
    if (had_key) {
      ASSERT_TRUE(HotkeyManager::register_cancel(app.handle, c.old_key));
    }

    EXPECT_EQ(app.update(with(app.current, [&](AppSettings& s) { s.cancel_hotkey = c.new_key; })),
              CommandResult(nullptr));
    if (had_key) {
      EXPECT_FALSE(app.registered(c.old_key));
    }
    EXPECT_EQ(app.registered(c.new_key), gets_key);
    // Only the record key is left besides the new cancel key.
    EXPECT_EQ(app.shortcuts->registered().size(), gets_key ? 2u : 1u);
  }
}

TEST(UpdateSettings, LaunchAtLoginFollowsTheSettingAndItsFailureIsDropped) {
  SettingsApp app;
  const AppSettings on = with(app.current, [](AppSettings& s) { s.launch_at_login = true; });
  // Each change of launch_at_login reaches autostart, so on and then off count two changes.
  EXPECT_EQ(app.update(on), CommandResult(nullptr));
  EXPECT_EQ(app.autostart->is_enabled(), true);

  const AppSettings off = with(on, [](AppSettings& s) { s.launch_at_login = false; });
  EXPECT_EQ(app.update(off), CommandResult(nullptr));
  EXPECT_EQ(app.autostart->is_enabled(), false);
  EXPECT_EQ(app.autostart->changes(), 2);

  // A failing autostart is neither answered nor logged, and the settings are still saved.
  app.autostart->fail_with("no autostart directory");
  test::LogCapture log;
  EXPECT_EQ(app.update(on), CommandResult(nullptr));
  EXPECT_EQ(app.stored(), on);
  EXPECT_TRUE(log.lines().empty());
}

TEST(UpdateSettings, ASaveFailureIsTheAnswerWhileAppStateAlreadyHoldsTheNewSettings) {
  SettingsApp app;
  app.stores->save_error = "disk full";
  const AppSettings next = with(app.current, [](AppSettings& s) { s.language = "de"; });
  EXPECT_EQ(app.update(next), CommandResult(std::unexpected(std::string("disk full"))));
  // AppState already holds `next` although the save failed, so AppState and the store now differ.
  EXPECT_EQ(app.state().get_settings(), next);
}

TEST(CompleteOnboarding, StoresTheSettingsAsCompletedAndRegistersTheKeys) {
  test::CommandApp app;
  test::LogCapture log;
  const AppSettings sent = with(AppSettings::defaults(), [](AppSettings& s) {
    s.onboarding_completed = false;
    s.hotkey = "Alt+R";
    s.ptt_hotkey = "F9";
  });
  // onboarding_completed is sent false and stored true, so the command sets it itself.
  EXPECT_EQ(app.call("complete_onboarding", {{"settings", sent.serialize()}}), CommandResult(nullptr));
  const AppSettings expected = with(sent, [](AppSettings& s) { s.onboarding_completed = true; });
  EXPECT_EQ(app.state().get_settings(), expected);
  EXPECT_EQ(ConfigManager::load(app.handle), expected);
  EXPECT_TRUE(app.registered("Alt+R"));
  EXPECT_TRUE(app.registered("F9"));
  // The cancel key is not registered outside a recording, and with launch_at_login at its default
  // false autostart is left unchanged.
  EXPECT_FALSE(app.registered(expected.cancel_hotkey));
  EXPECT_EQ(app.autostart->changes(), 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST(CompleteOnboarding, KeysThatCannotBeRegisteredAreLoggedAndTheAnswerIsStillNull) {
  test::CommandApp app;
  test::LogCapture log;
  app.shortcuts->refuse(*parse_accelerator("F9"), "taken");
  const AppSettings sent = with(AppSettings::defaults(), [](AppSettings& s) {
    s.hotkey = "";
    s.ptt_hotkey = "F9";
  });
  EXPECT_EQ(app.call("complete_onboarding", {{"settings", sent.serialize()}}), CommandResult(nullptr));
  const auto lines = log.lines();
  // Each refused key gives one error line while the answer stays null and the settings are still
  // stored as completed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("error: onboarding hotkey registration failed: Invalid shortcut '': ")) << lines[0];
  EXPECT_EQ(lines[1], "error: onboarding PTT hotkey registration failed: Failed to register PTT shortcut: taken");
  EXPECT_TRUE(ConfigManager::load(app.handle)->onboarding_completed);
}

TEST(CompleteOnboarding, RunAgainItLetsTheOldKeysGoAndKeepsTheOnesThatStay) {
  struct Case {
    const char* hotkey;
    const char* ptt_hotkey;
    std::vector<Accelerator> registered;
  };
  // Starting from Ctrl+Shift+Space and F9 registered, the cases cover both keys moving, both
  // staying, and push-to-talk cleared, which must unregister F9.
  const Case cases[] = {
      {"Alt+R", "F10", keys({"Alt+R", "F10"})},
      {"Ctrl+Shift+Space", "F9", keys({"Ctrl+Shift+Space", "F9"})},
      {"Ctrl+Shift+Space", "", keys({"Ctrl+Shift+Space"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hotkey) + " " + c.ptt_hotkey);
    SettingsApp app(with(onboarded(), [](AppSettings& s) { s.ptt_hotkey = "F9"; }));
    test::LogCapture log;
    const auto sent = with(app.current, [&](AppSettings& s) {
      s.hotkey = c.hotkey;
      s.ptt_hotkey = c.ptt_hotkey;
    });
    EXPECT_EQ(app.call("complete_onboarding", {{"settings", sent.serialize()}}), CommandResult(nullptr));
    EXPECT_EQ(app.shortcuts->registered(), c.registered);
    // Registering keys that are already held logs no error.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(CompleteOnboarding, ASaveFailureRegistersNoKeyWhileAppStateHoldsTheSettings) {
  test::CommandApp app;
  app.stores->save_error = "disk full";
  const AppSettings sent = with(AppSettings::defaults(), [](AppSettings& s) { s.ptt_hotkey = "F9"; });
  EXPECT_EQ(app.call("complete_onboarding", {{"settings", sent.serialize()}}),
            CommandResult(std::unexpected(std::string("disk full"))));
  // No key is registered after the failed save, while AppState already has the settings with
  // onboarding_completed set.
  EXPECT_TRUE(app.shortcuts->registered().empty());
  EXPECT_TRUE(app.state().get_settings().onboarding_completed);
}

}  // namespace
}  // namespace quillmere
