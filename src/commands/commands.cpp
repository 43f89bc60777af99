/*
 * Routes page calls by name. Synchronous commands answer at once. Task commands run on a spawned
 * thread: dispatch returns null immediately, and the real answer goes out later through a deferred
 * reply taken on the calling thread.
 */
#include "commands/commands.hpp"

#include <memory>

#include "commands/commands_services.hpp"
#include "commands/commands_table.hpp"
#include "util/runtime.hpp"

namespace quillmere {
namespace {

using commands::Command;

// Linear search in settings, history, app, task order; the first match wins, so a name in two
// groups resolves to the earlier group.
const Command* find_command(std::string_view name) {
  for (auto group : {commands::settings_commands(), commands::history_commands(), commands::app_commands(),
                     commands::task_commands()}) {
    for (const Command& command : group) {
      if (command.name == name) return &command;
    }
  }
  return nullptr;
}

// The framework has no handle of the task and nothing cancels it; the page is answered when the
// body ends, also when it throws.
CommandResult start_task(const AppHandle& app, commands::TaskBody body) {
  (void)spawn([app, body, reply = app.framework().defer_reply()](std::stop_token stop) {
    CommandResult result;
    try {
      result = body(app, stop);
    } catch (...) {
      // Turning any exception into error text means the deferred reply below is always sent.
      result = std::unexpected(describe_task_failure(std::current_exception()));
    }
    reply->send(std::move(result));
  });
  return nullptr;
}

}  // namespace

std::optional<CommandResult> CommandDispatcher::dispatch(std::string_view name, const nlohmann::json& args) const {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  // Any command that is not a task must hold a SyncBody, or std::get throws.
  if (const auto* task = std::get_if<commands::TaskBody>(&command->body)) return start_task(app_, *task);
  return std::get<commands::SyncBody>(command->body)(app_, commands::CommandArgs(command->name, args));
}

void install_command_handler(const AppHandle& app) {
  app.framework().set_command_handler(
      [weak_app = std::weak_ptr<App>(app.app())](std::string name, nlohmann::json args) -> CommandResult {
        auto alive = weak_app.lock();
        // The lock fails once the App is gone, and the call gets an error instead of touching a
        // destroyed application.
        if (!alive) return std::unexpected(std::string("the application has ended"));
        const AppHandle handle(std::move(alive));
        if (auto answer = commands::call_service(handle, name, args)) return std::move(*answer);
        if (auto answer = CommandDispatcher(handle).dispatch(name, args)) return std::move(*answer);
        return std::unexpected("Command " + name + " not found");
      });
}

}  // namespace quillmere
