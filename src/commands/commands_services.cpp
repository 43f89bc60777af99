/*
 * Gatekeeper for the framework service calls a page makes. call_service leaves names without the
 * "plugin:" prefix to the caller's own command table. It looks prefixed names up in the fixed
 * granted list, refuses any other, and runs a granted body with CommandArgs named after the full
 * service name. The notification services may answer later: their body returns null and the
 * framework's deferred reply carries the real answer.
 */
#include "commands/commands_services.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "commands/commands_args.hpp"
#include "notifications/notifications.hpp"
#include "platform/notifier.hpp"
#include "platform/system.hpp"

namespace quillmere::commands {
namespace {

constexpr std::string_view service_prefix = "plugin:";

using ServiceBody = CommandResult (*)(const AppHandle& app, const CommandArgs& args);

struct Service {
  std::string_view name;
  ServiceBody body;
};

CommandResult app_version(const AppHandle&, const CommandArgs&) { return QUILLMERE_VERSION; }

// Only web addresses: a page that could open file: or other scheme handlers could start programs.
bool is_web_address(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !url.substr(colon).starts_with("://")) return false;
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https";
}

CommandResult open_url(const AppHandle& app, const CommandArgs& args) {
  auto url = args.string("url");
  if (!url) return std::unexpected(url.error());
  if (!is_web_address(*url)) return std::unexpected("Only http and https URLs can be opened: " + *url);
  return null_or_error(app.system().open_url(*url));
}

// Asks the notification service and answers once it has; `answer` turns the grant into the reply.
template <class Answer>
CommandResult ask_notification_permission(const AppHandle& app, Answer answer) {
  // When has_bundle is false, no request is made and the answer is immediate: false, or "denied"
  // for the request command.
  if (!notifications::has_bundle(app)) return answer(false);
  app.notifier().request_permission(
      [reply = app.framework().defer_reply(), answer](bool granted) { reply->send(answer(granted)); });
  return nullptr;
}

CommandResult notification_permission_granted(const AppHandle& app, const CommandArgs&) {
  return ask_notification_permission(app, [](bool granted) { return CommandResult(granted); });
}

CommandResult request_notification_permission(const AppHandle& app, const CommandArgs&) {
  return ask_notification_permission(app, [](bool granted) { return CommandResult(granted ? "granted" : "denied"); });
}

constexpr std::array granted{
    Service{"plugin:app|version", app_version},
    Service{"plugin:opener|open_url", open_url},
    Service{"plugin:notification|is_permission_granted", notification_permission_granted},
    Service{"plugin:notification|request_permission", request_notification_permission},
};

}  // namespace

std::optional<CommandResult> call_service(const AppHandle& app, std::string_view name, const nlohmann::json& args) {
  if (!name.starts_with(service_prefix)) return std::nullopt;
  // Matching is exact and case-sensitive on the full name, prefix included.
  const auto service = std::ranges::find(granted, name, &Service::name);
  if (service == granted.end()) {
    return std::unexpected(std::string(name) + " not allowed: the page has no permission for this service command");
  }
  return service->body(app, CommandArgs(name, args));
}

}  // namespace quillmere::commands
