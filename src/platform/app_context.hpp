#pragma once
// The application context generated at build time: the application's identity and version and
// the updater's settings.

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct UpdaterPluginConfig {
  // URL templates with the variables {{current_version}}, {{target}} and {{arch}}.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key text (its comment line and its key line).
  std::string pubkey;
};

struct AppContext {
  std::string product_name;          // the name the desktop knows the program by
  std::string identifier;            // names the per-user data directory and the single-instance lock
  std::string version;               // a semantic version
  std::string_view window_icon_png;  // the default window icon: a 32 x 32 RGBA PNG
  UpdaterPluginConfig updater;
};

const AppContext& app_context();

}  // namespace quillmere
