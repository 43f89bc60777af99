#pragma once
// The commands of the web page: the dispatcher that finds a command by name, decodes its
// arguments and runs it, and the handler that the framework calls for every page call.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "platform/framework.hpp"

namespace quillmere {

class CommandDispatcher {
 public:
  explicit CommandDispatcher(AppHandle app) : app_(std::move(app)) {}

  // Nothing when no command has exactly this name (byte for byte): the call is not handled.
  // Otherwise the call's answer, or for a command that runs as a task a null that stands for the
  // answer sent later through the framework's deferred reply. Must run on the main thread.
  std::optional<CommandResult> dispatch(std::string_view name, const nlohmann::json& args) const;

 private:
  AppHandle app_;
};

// Installs the handler of every page call: the framework services granted to the page, then the
// commands; any other name is answered "Command {name} not found". The handler holds the
// application weakly, since the framework that keeps it is one of the application's services.
void install_command_handler(const AppHandle& app);
}  // namespace quillmere
