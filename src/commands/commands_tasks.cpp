#include <array>

#include "commands/commands_table.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "updater/updater_flow.hpp"

namespace quillmere::commands {
namespace {

// The recording source is left as the previous recording set it.
CommandResult start_recording(const AppHandle& app, std::stop_token stop) {
  return null_or_error(state_machine::start_recording_flow(app, stop));
}

CommandResult stop_recording(const AppHandle& app, std::stop_token) {
  return null_or_error(state_machine::stop_recording_flow(app));
}

CommandResult check_for_update(const AppHandle& app, std::stop_token) {
  auto info = check_for_update_info(app);
  if (!info) return std::unexpected(info.error());
  return nlohmann::json(*info);
}

// Answers only on failure: a successful install restarts the program.
CommandResult install(const AppHandle& app, std::stop_token) { return null_or_error(install_update(app)); }

constexpr std::array commands{
    Command{"start_recording", start_recording},
    Command{"stop_recording", stop_recording},
    Command{"check_for_update_info", check_for_update},
    Command{"install_update", install},
};

}  // namespace

std::span<const Command> task_commands() { return commands; }

}  // namespace quillmere::commands
