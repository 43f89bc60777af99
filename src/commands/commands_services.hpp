#pragma once
// The framework services the page may call, by their reserved "plugin:" names. The page uses
// only these: the application version, opening a web address, the notification permission, and
// closing its own window (which the framework answers itself, as only it knows which window
// called). Every other service command is refused, so the page cannot reach the global
// shortcuts, the updater or launch at login except through its own commands.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "platform/framework.hpp"

namespace quillmere::commands {

// Nothing when `name` is no service name; else the answer, the refusal of a service that is not
// granted, or a null standing for an answer sent later through the framework's deferred reply.
std::optional<CommandResult> call_service(const AppHandle& app, std::string_view name, const nlohmann::json& args);

}  // namespace quillmere::commands
