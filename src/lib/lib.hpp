#pragma once
// Start-up: run() assembles the application on a platform and runs its event loop, with the
// three callbacks it installs.

#include <expected>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "platform/framework.hpp"
#include "platform/platform.hpp"

namespace quillmere::lib {

// Runs once, on the main thread, when the event loop is ready and before any window exists. An
// error ends start-up.
struct SetupHook {
  std::expected<void, std::string> operator()(const AppHandle& app) const;
};

// Sees every run event; refuses every exit request, so closing the last window leaves the
// program in the tray.
struct RunEventHandler {
  void operator()(const AppHandle& app, RunEvent& event) const;
};

// A later launch of the program: a command (`--toggle` and the like) runs its shortcut's flow;
// any other launch does nothing.
struct SecondInstanceHandler {
  void operator()(const AppHandle& app, std::vector<std::string> args, std::string cwd) const;
};

// What run() gives the event loop: SetupHook once the loop is ready, the store service's last
// save when the loop ends (only ever for a restart into an update), and RunEventHandler every
// time. A failed setup ends the process.
void on_run_event(const AppHandle& app, RunEvent& event);

// Assembles the application on `platform` and runs it. Returns only when the event loop does,
// which it does not in normal operation, or at once with 0 when this launch was handed to the
// instance that already runs. A command launch with no instance to take it returns 1.
int run(Platform& platform);

}  // namespace quillmere::lib
