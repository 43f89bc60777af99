#pragma once
// The desktop that run() assembles the application on: it makes the single instance and every
// platform service. main() hands the Linux one to run(); the core sees only this interface.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.hpp"
#include "platform/single_instance.hpp"

namespace quillmere {

struct AppContext;

class Platform {
 public:
  virtual ~Platform() = default;

  // This launch's arguments, the program first.
  virtual std::vector<std::string> command_line() const = 0;

  // Makes this process the running instance of the application `context` names. Null when
  // another instance runs: this launch has been handed to it, and the process ends.
  virtual std::expected<std::unique_ptr<SingleInstance>, std::string> claim_single_instance(
      const AppContext& context) = 0;

  // The framework, then the other services in the order the framework's plugins are registered
  // (updater, launch at login, key-value store, notifications, global shortcuts), then the rest.
  virtual std::expected<Services, std::string> build_services(const AppContext& context) = 0;

  // Routes the desktop libraries' own log records into the logger, which is set up just before:
  // called by that set-up, so that no early library line is missed.
  virtual void install_log_bridge() {}
};

}  // namespace quillmere
