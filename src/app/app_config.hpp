#pragma once
// The two documents compiled into the program: the application configuration and the default
// settings. Each is parsed once, on first use, and read-only for the rest of the process; a
// document that does not parse is a fatal error.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillmere {

struct AppInfo {
  std::string name;
  std::string description;
};

struct Links {
  std::string website;
  std::string changelog;
};

struct Backend {
  std::string url;  // base URL without a trailing slash; request paths are appended
};

struct AppConfig {
  AppInfo app;
  Links links;
  Backend backend;
};

struct DefaultSettings {
  std::string hotkey;
  std::string recording_mode;  // text; only AppSettings turns it into a RecordingMode
  std::uint64_t auto_silence_duration_ms = 0;
  bool auto_paste = false;
  bool paste_to_original_window = false;
  std::string cancel_hotkey;
  std::string ptt_hotkey;
  bool history_enabled = false;
  std::uint32_t max_history_entries = 0;
  std::string language;
  bool strict_language = false;
  std::string custom_api_url;
  bool show_recording_overlay = false;
  bool completion_notification = false;
  std::string initial_prompt;
  bool onboarding_completed = false;
};

// The embedded "app.config.json" and "defaults.json", parsed on first use.
const AppConfig& app_config();
const DefaultSettings& default_settings();

// Strict readers: every field required, no key twice, exact JSON types; unknown keys skipped.
// Errors read "app.config.json is invalid: ..." / "defaults.json is invalid: ...".
std::expected<AppConfig, std::string> parse_app_config(std::string_view text);
std::expected<DefaultSettings, std::string> parse_default_settings(std::string_view text);

// The embedded texts as built.
std::string_view embedded_app_config_text();
std::string_view embedded_defaults_text();

}  // namespace quillmere
