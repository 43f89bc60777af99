#include <spdlog/spdlog.h>

#include "config.hpp"
#include "tray.hpp"

namespace quillmere::tray {
namespace {

// Stands in until the framework can build windows.
constexpr const char* no_windows_yet = "windows are not available yet";

}  // namespace

std::expected<void, std::string> open_settings_window(const AppHandle&) { return std::unexpected(no_windows_yet); }
std::expected<void, std::string> open_history_window(const AppHandle&) { return std::unexpected(no_windows_yet); }
std::expected<void, std::string> open_update_window(const AppHandle&) { return std::unexpected(no_windows_yet); }
void show_overlay_window(const AppHandle&) {}
void hide_overlay_window(const AppHandle&) {}

bool overlay_enabled(const AppHandle& app) {
  auto settings = ConfigManager::load(app);
  return settings ? settings->show_recording_overlay : true;
}

}  // namespace quillmere::tray
