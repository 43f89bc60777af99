#pragma once
// The tray icon with its menu and waveform animation.

#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/types.hpp"

namespace quillmere::tray {

std::expected<void, std::string> setup_tray(const AppHandle& app);
// Redraws the tray, shows or hides the indicator and emits "recording-state-changed".
void update_tray_state(const AppHandle& app, const RecordingState& state);
// Closes an open tray menu so the paste keystroke reaches the target. Blocking.
void dismiss_tray_menu(const AppHandle& app);
std::optional<std::string> pending_update_version(const AppHandle& app);

}  // namespace quillmere::tray
