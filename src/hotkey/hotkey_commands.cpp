#include "hotkey/hotkey_commands.hpp"

#include <array>
#include <utility>

#include "hotkey/hotkey.hpp"

namespace quillmere::HotkeyManager {
namespace {

constexpr std::array<std::pair<LaunchCommand, std::string_view>, 4> flags{{
    {LaunchCommand::toggle, "--toggle"},
    {LaunchCommand::cancel, "--cancel"},
    {LaunchCommand::push_to_talk_press, "--push-to-talk-press"},
    {LaunchCommand::push_to_talk_release, "--push-to-talk-release"},
}};

}  // namespace

std::optional<LaunchCommand> find_launch_command(std::span<const std::string> args) {
  if (args.size() != 2) return std::nullopt;
  for (const auto& [command, flag] : flags) {
    if (args[1] == flag) return command;
  }
  return std::nullopt;
}

std::string_view launch_command_flag(LaunchCommand command) {
  for (const auto& [known, flag] : flags) {
    if (known == command) return flag;
  }
  return {};
}

void run_launch_command(const AppHandle& app, LaunchCommand command) {
  switch (command) {
    case LaunchCommand::toggle: toggle_pressed(app); break;
    case LaunchCommand::cancel: cancel_pressed(app); break;
    case LaunchCommand::push_to_talk_press: push_to_talk(app, ShortcutState::Pressed); break;
    case LaunchCommand::push_to_talk_release: push_to_talk(app, ShortcutState::Released); break;
  }
}

}  // namespace quillmere::HotkeyManager
