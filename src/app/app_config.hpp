#pragma once
// The two documents compiled into the program: the application configuration and the default
// settings. Each is parsed once, on first use, and read-only for the rest of the process; a
// document that does not parse is a fatal error.

#include <expected>
#include <string>
#include <string_view>

#include "app/types.hpp"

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

// The embedded "app.config.json" and "defaults.json", parsed on first use. The defaults document
// holds 16 of the settings' keys; the length cap is 120 s and launch at login is off.
const AppConfig& app_config();
const AppSettings& default_settings();

// Strict readers: every field required, no key twice, exact JSON types; unknown keys skipped.
// Errors read "app.config.json is invalid: ..." / "defaults.json is invalid: ...".
std::expected<AppConfig, std::string> parse_app_config(std::string_view text);
std::expected<AppSettings, std::string> parse_default_settings(std::string_view text);

// The embedded texts as built.
std::string_view embedded_app_config_text();
std::string_view embedded_defaults_text();

}  // namespace quillmere
