#pragma once
// The page's commands by name, in groups kept beside their bodies.

#include <span>
#include <stop_token>
#include <string_view>
#include <variant>

#include "app/app_handle.hpp"
#include "commands/commands_args.hpp"

namespace quillmere::commands {

// Runs to its end on the thread that delivers the call.
using SyncBody = CommandResult (*)(const AppHandle& app, const CommandArgs& args);
// Runs as a task of the run-time and answers when it ends; takes no arguments.
using TaskBody = CommandResult (*)(const AppHandle& app, std::stop_token stop);

struct Command {
  std::string_view name;
  std::variant<SyncBody, TaskBody> body;
};

std::span<const Command> settings_commands();
std::span<const Command> history_commands();
// Recording state, hotkey suspension, configuration, log path, API keys, notifications and the
// accessibility trust.
std::span<const Command> app_commands();
// The recording flows and the update flows.
std::span<const Command> task_commands();

}  // namespace quillmere::commands
