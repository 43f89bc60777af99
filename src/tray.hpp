#pragma once
// The tray icon with its menu and waveform animation, and the window functions.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/window.hpp"
#include "types.hpp"

namespace quillmere::tray {

std::expected<void, std::string> setup_tray(const AppHandle& app);
// Redraws the tray, shows or hides the indicator and emits "recording-state-changed".
void update_tray_state(const AppHandle& app, const RecordingState& state);
// Closes an open tray menu so the paste keystroke reaches the target. Blocking.
void dismiss_tray_menu(const AppHandle& app);
std::optional<std::string> pending_update_version(const AppHandle& app);
void check_for_update(const AppHandle& app);

std::expected<void, std::string> open_settings_window(const AppHandle& app);
std::expected<void, std::string> open_history_window(const AppHandle& app);
std::expected<void, std::string> open_update_window(const AppHandle& app);
void show_overlay_window(const AppHandle& app);
void hide_overlay_window(const AppHandle& app);
bool overlay_enabled(const AppHandle& app);
// Brings the program and `window` to the front, from the main thread.
void activate_and_focus_window(const AppHandle& app, const std::shared_ptr<Window>& window);

}  // namespace quillmere::tray
