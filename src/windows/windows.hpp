#pragma once
// The program's web-view windows: how each is built, and where the indicator sits.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "platform/framework.hpp"
#include "platform/window.hpp"

namespace quillmere::windows {

inline constexpr std::string_view onboarding_label = "onboarding";
inline constexpr std::string_view settings_label = "settings";
inline constexpr std::string_view history_label = "history";
inline constexpr std::string_view update_label = "update";
inline constexpr std::string_view indicator_label = "indicator";

// The builder of the window `label` (one of the labels above), placed where the desktop chooses.
WindowBuilder window_builder(std::string_view label);

// Horizontally centred, its bottom edge 80 points above the bottom of the primary monitor;
// (400, 700) when there is no monitor to go by.
LogicalPosition indicator_position(const std::expected<std::optional<Monitor>, std::string>& monitor);

std::expected<void, std::string> open_settings_window(const AppHandle& app);
std::expected<void, std::string> open_history_window(const AppHandle& app);
std::expected<void, std::string> open_update_window(const AppHandle& app);
void show_overlay_window(const AppHandle& app);
void hide_overlay_window(const AppHandle& app);
// The indicator's first build loads the web views, and while the loader maps WebKit no thread of
// the process can start, a starting capture's neither. So a recording's first indicator is not
// built with the state: its capture job asks for it here once every thread it needs runs. Builds
// and shows it if the recording still wants one; nothing when it was built meanwhile.
void show_overlay_window_once_capturing(const AppHandle& app);
bool overlay_built(const AppHandle& app);
bool overlay_enabled(const AppHandle& app);
// Brings the program and `window` to the front, from the main thread.
void activate_and_focus_window(const AppHandle& app, const std::shared_ptr<Window>& window);

}  // namespace quillmere::windows
