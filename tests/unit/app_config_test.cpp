#include <string>

#include <gtest/gtest.h>

#include "app/app_config.hpp"

namespace quillmere {
namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? "" : result.error();
}

TEST(AppConfigDocuments, EmbeddedAsPrettyPrintedTextInTheirKeyOrder) {
  EXPECT_EQ(embedded_defaults_text(),
            "{\n"
            "  \"hotkey\": \"Ctrl+Shift+Space\",\n"
            "  \"recording_mode\": \"toggle\",\n"
            "  \"auto_silence_duration_ms\": 2000,\n"
            "  \"auto_paste\": false,\n"
            "  \"cancel_hotkey\": \"Escape\",\n"
            "  \"ptt_hotkey\": \"\",\n"
            "  \"history_enabled\": false,\n"
            "  \"max_history_entries\": 1000,\n"
            "  \"language\": \"en\",\n"
            "  \"strict_language\": true,\n"
            "  \"paste_to_original_window\": false,\n"
            "  \"custom_api_url\": \"\",\n"
            "  \"show_recording_overlay\": true,\n"
            "  \"completion_notification\": true,\n"
            "  \"initial_prompt\": \"\",\n"
            "  \"onboarding_completed\": false\n"
            "}\n");
  const AppConfig& config = app_config();
  EXPECT_EQ(embedded_app_config_text(),
            "{\n"
            "  \"app\": {\n"
            "    \"name\": \"Quillmere\",\n"
            "    \"description\": \"Cross-platform voice-to-text for developers. Press a hotkey, speak, get "
            "transcription pasted into your active window.\"\n"
            "  },\n"
            "  \"links\": {\n"
            "    \"website\": \"" +
                config.links.website +
                "\",\n"
                "    \"changelog\": \"" +
                config.links.changelog +
                "\"\n"
                "  },\n"
                "  \"backend\": {\n"
                "    \"url\": \"" +
                config.backend.url +
                "\"\n"
                "  }\n"
                "}\n");
  EXPECT_EQ(config.links.changelog, config.links.website + "/changelog");
  EXPECT_TRUE(config.backend.url.starts_with("https://"));
  EXPECT_FALSE(config.backend.url.ends_with("/"));
}

TEST(AppConfigDocuments, ParsedOnceAndShared) {
  EXPECT_EQ(&default_settings(), &default_settings());
  EXPECT_EQ(&app_config(), &app_config());
  EXPECT_EQ(default_settings().recording_mode, RecordingMode::Toggle);
}

TEST(AppConfigReaders, RefuseBadDocumentsWithTheDocumentsName) {
  const std::string defaults(embedded_defaults_text());
  const std::string config(embedded_app_config_text());
  enum class Document { Defaults, Config };
  struct Case {
    Document document;
    std::string text;
    const char* error;  // nullptr: the document is read
  };
  const Case cases[] = {
      {Document::Defaults, defaults, nullptr},
      {Document::Defaults, replaced(defaults, "{\n", "{\n  \"extra\": [null, {}],\n"), nullptr},
      {Document::Defaults, replaced(defaults, "  \"language\": \"en\",\n", ""),
       "defaults.json is invalid: missing field `language` in struct DefaultSettings"},
      {Document::Defaults, replaced(defaults, "{\n", "{\n  \"language\": \"de\",\n"),
       "defaults.json is invalid: duplicate field `language`"},
      {Document::Defaults, replaced(defaults, "1000", "4294967295"), nullptr},
      {Document::Defaults, replaced(defaults, "1000", "4294967296"),
       "defaults.json is invalid: field `max_history_entries`: invalid value"},
      {Document::Defaults, replaced(defaults, "1000", "-1"), "field `max_history_entries`: invalid value"},
      {Document::Defaults, replaced(defaults, "1000", "1000.5"), "field `max_history_entries`: invalid type"},
      {Document::Defaults, replaced(defaults, "\"auto_paste\": false", "\"auto_paste\": 0"),
       "field `auto_paste`: invalid type"},
      {Document::Defaults, replaced(defaults, "\"ptt_hotkey\": \"\"", "\"ptt_hotkey\": null"),
       "field `ptt_hotkey`: invalid type: null, expected a string"},
      {Document::Defaults, replaced(defaults, "\"toggle\"", "\"hold\""),
       "defaults.json is invalid: field `recording_mode`: unknown variant \"hold\""},
      {Document::Defaults, "[]", "defaults.json is invalid: invalid type: sequence, expected struct DefaultSettings"},
      {Document::Defaults, replaced(defaults, "\n}", ",\n}"), "defaults.json is invalid: [json.exception.parse_error"},
      {Document::Defaults, "", "line 1, column 1"},
      {Document::Config, config, nullptr},
      {Document::Config, replaced(config, "\"name\": \"Quillmere\"", "\"name\": 1"),
       "app.config.json is invalid: field `app`: field `name`: invalid type"},
      {Document::Config, replaced(config, "\"links\": {", "\"links\": \"x\", \"other\": {"),
       "app.config.json is invalid: field `links`: invalid type: string \"x\", expected struct Links"},
      {Document::Config, replaced(config, "\"url\"", "\"URL\""),
       "app.config.json is invalid: field `backend`: missing field `url` in struct Backend"},
      {Document::Config, replaced(config, "\"app\": {", "\"app\": {\n    \"name\": \"Other\","),
       "app.config.json is invalid: duplicate field `name`"},
      {Document::Config, "\"Quillmere\"", "expected struct AppConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto error = c.document == Document::Defaults ? error_of(parse_default_settings(c.text))
                                                        : error_of(parse_app_config(c.text));
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(AppConfigReaders, FieldErrorsNameTheKeysLineAndColumn) {
  const std::string links = R"(  "links": {"website": "w", "changelog": "c"},)";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\n  \"app\": {\"name\": 1, \"description\": \"d\"},\n" + links + "\n  \"backend\": {\"url\": \"u\"}\n}",
       "app.config.json is invalid: field `app`: field `name`: invalid type: integer `1`, expected a string at line 2 "
       "column 19"},
      {"{\n  \"app\": {\"name\": \"n\", \"description\": \"d\"},\n" + links + "\n  \"backend\": {}\n}",
       "app.config.json is invalid: field `backend`: missing field `url` in struct Backend at line 4 column 15"},
      {"{}", "app.config.json is invalid: missing field `app` in struct AppConfig at line 1 column 2"},
      {R"({"app": {}, "app": 1})", "app.config.json is invalid: duplicate field `app` at line 1 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(parse_app_config(c.text)), c.error);
  }
}

}  // namespace
}  // namespace quillmere
