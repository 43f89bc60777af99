/*
 * Checks how AppSettings reads JSON, what its defaults are, and how its two writers lay out keys.
 * The reader test runs a table of inputs through AppSettings::deserialize. Each input either names
 * part of the expected error text or gives a change to apply to AppSettings::defaults() for the
 * expected result. The cases show that one bad field rejects the whole value. The writer test
 * changes every field, then checks that serialize() yields alphabetically sorted keys, that
 * to_ordered_json_text() keeps field order, and that both read back equal.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/types.hpp"

namespace quillmere {
namespace {

using nlohmann::json;

TEST(AppSettingsReader, ReadsByTheRulesOrRejectsTheWholeValue) {
  using Change = std::function<void(AppSettings&)>;
  // Expects exactly AppSettings::defaults(); the first two cases show that an empty object and an
  // empty array both read as the defaults.
  const Change none = [](AppSettings&) {};
  struct Case {
    const char* input;
    Change expected_change;       // applied to the defaults; unused when `error` is set
    const char* error = nullptr;  // a part of the expected error text
  };
  // By field: `sound_feedback` is read as `completion_notification`, so sending both is a
  // duplicate. `recording_mode` takes only the exact lowercase names, or an object with one such
  // key whose value is null. `max_history_entries` takes 0 to 4294967295, the unsigned 32-bit
  // range, while `auto_silence_duration_ms` takes the full unsigned 64-bit range. Whole-valued
  // floats such as 2000.0 or 2e3 are still refused as a type error.
  const Case cases[] = {
      {"{}", none},
      {"[]", none},
      {R"({"hotkey": "Alt+A", "launch_at_login": true, "max_recording_duration_secs": 30})",
       [](AppSettings& s) {
         s.hotkey = "Alt+A";
         s.launch_at_login = true;
         s.max_recording_duration_secs = 30;
       }},
      // Keys outside the 18, also ones that differ only in case, are skipped whatever they hold.
      {R"({"Hotkey": null, "unknown": {"x": [1]}, "ptt_hotkey": "F9"})", [](AppSettings& s) { s.ptt_hotkey = "F9"; }},
      {R"({"sound_feedback": false})", [](AppSettings& s) { s.completion_notification = false; }},
      {R"({"sound_feedback": true, "completion_notification": true})", none,
       "duplicate field `completion_notification`"},
      {R"({"recording_mode": "auto_silence"})", [](AppSettings& s) { s.recording_mode = RecordingMode::AutoSilence; }},
      {R"({"recording_mode": {"auto_silence": null}})",
       [](AppSettings& s) { s.recording_mode = RecordingMode::AutoSilence; }},
      {R"({"recording_mode": "toggle"})", [](AppSettings& s) { s.recording_mode = RecordingMode::Toggle; }},
      {R"({"recording_mode": "Toggle"})", none, "expected `toggle` or `auto_silence`"},
      {R"({"recording_mode": "auto-silence"})", none, "expected `toggle` or `auto_silence`"},
      {R"({"recording_mode": ""})", none, "expected `toggle` or `auto_silence`"},
      {R"({"recording_mode": {"toggle": 1}})", none, "field `recording_mode`"},
      {R"({"recording_mode": {"toggle": null, "auto_silence": null}})", none, "field `recording_mode`"},
      {R"({"recording_mode": {"fast": null}})", none, "unknown variant"},
      {R"({"recording_mode": 0})", none, "field `recording_mode`: invalid type: integer `0`"},
      {R"({"max_history_entries": 4294967295})", [](AppSettings& s) { s.max_history_entries = 4294967295U; }},
      {R"({"max_history_entries": 4294967296})", none, "field `max_history_entries`: invalid value"},
      {R"({"max_history_entries": -1})", none, "field `max_history_entries`: invalid value"},
      {R"({"max_history_entries": 10.0})", none, "field `max_history_entries`: invalid type: floating point"},
      {R"({"auto_silence_duration_ms": 18446744073709551615})",
       [](AppSettings& s) { s.auto_silence_duration_ms = 18446744073709551615ULL; }},
      {R"({"auto_silence_duration_ms": 2000.0})", none, "field `auto_silence_duration_ms`: invalid type"},
      {R"({"auto_silence_duration_ms": 2e3})", none, "field `auto_silence_duration_ms`: invalid type"},
      {R"({"auto_silence_duration_ms": -1})", none, "field `auto_silence_duration_ms`: invalid value"},
      {R"({"max_recording_duration_secs": 18446744073709551616})", none, "field `max_recording_duration_secs`"},
      {R"({"hotkey": ""})", [](AppSettings& s) { s.hotkey = ""; }},
      {R"({"hotkey": null})", none, "field `hotkey`: invalid type: null, expected a string"},
      {R"({"auto_paste": 1})", none, "field `auto_paste`: invalid type"},
      {R"({"auto_paste": "true"})", none, "field `auto_paste`: invalid type"},
      // A good field does not save an object with a bad one.
      {R"({"hotkey": "Alt+A", "strict_language": null})", none, "field `strict_language`"},
      {R"(["Alt+B"])", [](AppSettings& s) { s.hotkey = "Alt+B"; }},
      {R"(["Alt+B", "auto_silence", 500, true])",
       [](AppSettings& s) {
         // An array fills fields by position in field order (hotkey, recording_mode,
         // auto_silence_duration_ms, auto_paste), so four items set those four and leave the rest
         // at defaults; 19 items, one more than the 18 fields, is refused by length.
         s.hotkey = "Alt+B";
         s.recording_mode = RecordingMode::AutoSilence;
         s.auto_silence_duration_ms = 500;
         s.auto_paste = true;
       }},
      {R"([1])", none, "field `hotkey`: invalid type"},
      {R"(["", "toggle", 1, false, false, "", "", false, 1, 1, false, "", false, "", false, false, "", false, 0])",
       none, "invalid length 19"},
      {R"("toggle")", none, "expected struct AppSettings"},
      {"3", none, "expected struct AppSettings"},
      {"true", none, "expected struct AppSettings"},
      {"null", none, "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Every input is valid JSON, so json::parse does not throw here and each failure comes from
    // the reader itself.
    const auto read = AppSettings::deserialize(json::parse(c.input));
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      // Only a substring is checked, so the reader may put context around the field name and
      // reason; the full text is printed when it does not match.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      // Each case lists only the fields it moves, and everything else must stay at its default.
      AppSettings expected = AppSettings::defaults();
      c.expected_change(expected);
      EXPECT_EQ(*read, expected);
    }
  }
}

TEST(AppSettingsDefaults, ComeFromTheEmbeddedDocumentWithTheFixedLengthCapAndLoginFlag) {
  // The exact compact text is compared, which pins every default value and the field order that
  // to_ordered_json_text() writes, from hotkey to onboarding_completed.
  EXPECT_EQ(AppSettings::defaults().to_ordered_json_text(),
            R"({"hotkey":"Ctrl+Shift+Space","recording_mode":"toggle","auto_silence_duration_ms":2000,)"
            R"("auto_paste":false,"paste_to_original_window":false,"cancel_hotkey":"Escape","ptt_hotkey":"",)"
            R"("history_enabled":false,"max_history_entries":1000,"max_recording_duration_secs":120,)"
            R"("launch_at_login":false,"language":"en","strict_language":true,"custom_api_url":"",)"
            R"("show_recording_overlay":true,"completion_notification":true,"initial_prompt":"",)"
            R"("onboarding_completed":false})");
}

// Each of the 18 fields gets a value unlike its default, so a writer or reader that dropped or
// mixed up any field would fail the round trip below.
AppSettings everything_changed() {
  AppSettings s = AppSettings::defaults();
  s.hotkey = "Ctrl+Alt+R";
  s.recording_mode = RecordingMode::AutoSilence;
  s.auto_silence_duration_ms = 1500;
  s.auto_paste = true;
  s.paste_to_original_window = true;
  s.cancel_hotkey = "";
  s.ptt_hotkey = "F9";
  s.history_enabled = true;
  s.max_history_entries = 0;
  s.max_recording_duration_secs = 0;
  s.launch_at_login = true;
  s.language = "de";
  s.strict_language = false;
  s.custom_api_url = "https://example.test";
  s.show_recording_overlay = false;
  s.completion_notification = false;
  // A double quote and the UTF-8 é check that both writers escape quotes and carry non-ASCII text
  // through.
  s.initial_prompt = "Quote \" and \u00e9";
  s.onboarding_completed = true;
  return s;
}

std::vector<std::string> keys_in_text_order(const std::string& text) {
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order they appear in the text, whereas plain json would sort
  // them and hide the writer's order.
  const auto object = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(AppSettingsWriter, WritesAllKeysSortedForTheStoreAndInFieldOrderForThePage) {
  const AppSettings settings = everything_changed();
  const json stored = settings.serialize();
  const std::string page_text = settings.to_ordered_json_text();

  // serialize() returns plain nlohmann::json, whose object keys are kept sorted, so its dump lists
  // them alphabetically.
  EXPECT_EQ(keys_in_text_order(stored.dump()),
            (std::vector<std::string>{"auto_paste", "auto_silence_duration_ms", "cancel_hotkey",
                                      "completion_notification", "custom_api_url", "history_enabled", "hotkey",
                                      "initial_prompt", "language", "launch_at_login", "max_history_entries",
                                      "max_recording_duration_secs", "onboarding_completed", "paste_to_original_window",
                                      "ptt_hotkey", "recording_mode", "show_recording_overlay", "strict_language"}));
  EXPECT_EQ(keys_in_text_order(page_text),
            (std::vector<std::string>{"hotkey", "recording_mode", "auto_silence_duration_ms", "auto_paste",
                                      "paste_to_original_window", "cancel_hotkey", "ptt_hotkey", "history_enabled",
                                      "max_history_entries", "max_recording_duration_secs", "launch_at_login",
                                      "language", "strict_language", "custom_api_url", "show_recording_overlay",
                                      "completion_notification", "initial_prompt", "onboarding_completed"}));
  // The two texts differ only in key order; once parsed into sorted json they are equal.
  EXPECT_EQ(json::parse(page_text), stored);
  // The enum is written as the lowercase name the reader accepts, not as a number or an object.
  EXPECT_EQ(stored["recording_mode"], "auto_silence");

  // What either writer produced reads back to the same object.
  EXPECT_EQ(AppSettings::deserialize(stored), settings);
  EXPECT_EQ(AppSettings::deserialize(json::parse(page_text)), settings);
}

}  // namespace
}  // namespace quillmere
