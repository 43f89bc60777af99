#pragma once
// The shortcuts' actions as commands of a later launch (`quillmere --toggle`), for desktops where
// the user binds a key to a command in the desktop's own keyboard settings.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace quillmere::HotkeyManager {

enum class LaunchCommand { toggle, cancel, push_to_talk_press, push_to_talk_release };

// The command of a launch's argument list (the program first, then exactly one flag); none for
// any other list.
std::optional<LaunchCommand> find_launch_command(std::span<const std::string> args);

// "--toggle" and so on.
std::string_view launch_command_flag(LaunchCommand command);

// Runs the flow the matching key runs.
void run_launch_command(const AppHandle& app, LaunchCommand command);

}  // namespace quillmere::HotkeyManager
