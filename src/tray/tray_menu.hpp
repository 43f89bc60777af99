#pragma once
// The tray menu: its items for a recording state, the tooltip, and what a click on an item does.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/types.hpp"
#include "platform/tray.hpp"

namespace quillmere::tray {

inline constexpr std::string_view tray_id = "main-tray";

// The items for `state`; the update item follows the pending update version.
TrayMenu build_tray_menu(const RecordingState& state, const std::optional<std::string>& pending_update);
TrayMenu build_tray_menu(const AppHandle& app, const RecordingState& state);

std::string tooltip_for(const RecordingState& state);

// What a click on the menu item `item_id` does. Runs on the main thread and never waits.
void handle_menu_event(const AppHandle& app, const std::string& item_id);

}  // namespace quillmere::tray
