#pragma once
// The desktop framework: the main loop and its run events, web-view windows by label, commands
// from the page and events to it, the primary monitor, restart and exit, and the application's
// directories.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/window.hpp"

namespace quillmere {

// The primary monitor in physical pixels.
struct Monitor {
  int width = 0;
  int height = 0;
  double scale_factor = 1;
  // Its top-left corner on the desktop: beside another monitor it need not be the origin.
  int x = 0;
  int y = 0;
};

enum class RunEventKind {
  ready,           // the loop has started; once
  exit_requested,  // may be refused with prevent_exit()
  exit,            // the loop is ending (also just before a restart)
};

class RunEvent {
 public:
  explicit RunEvent(RunEventKind kind, std::optional<int> exit_code = std::nullopt)
      : kind_(kind), exit_code_(exit_code) {}

  RunEventKind kind() const { return kind_; }
  // The code asked for with request_exit(); none when the last window was closed.
  std::optional<int> exit_code() const { return exit_code_; }
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> exit_code_;
  bool prevented_ = false;
};

using RunEventHandler = std::function<void(RunEvent&)>;

// An answer's objects reach the page with their keys in the order they were put in, so a
// reply can keep an order of its own (the settings' field order).
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
// Runs a command of the page on the main thread: its name and JSON arguments in, a JSON result or
// an error text out. "plugin:window|close" (close the calling window) never reaches it.
using CommandHandler = std::function<CommandResult(std::string name, nlohmann::json args)>;

// The answer to a command that finishes later. send() may be called from any thread, once;
// dropping the reply unsent leaves the page's call pending.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void send(CommandResult result) = 0;
};

class Framework {
 public:
  virtual ~Framework() = default;

  // Runs `job` on the main (event-loop) thread: directly when already there, else posted.
  virtual void run_on_main_thread(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;

  // Runs the main loop on the calling (main) thread until an exit request is let through;
  // returns its exit code. Every run event goes to `on_event`.
  virtual int run(RunEventHandler on_event) = 0;
  // Asks the loop to end with `code`; the run-event handler may refuse.
  virtual void request_exit(int code) = 0;
  // Ends the process at once with `code`: no exit request, no exit event.
  [[noreturn]] virtual void exit(int code) = 0;
  // Ends the loop (the run-event handler cannot refuse; it sees the exit event) and starts the
  // program again. Returns only when that failed.
  virtual std::expected<void, std::string> restart() = 0;

  // Builds a window; a label already in use is refused.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowBuilder& builder) = 0;
  // The window with `label`, or null when there is none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // None when the desktop has no monitor.
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;

  virtual void set_command_handler(CommandHandler handler) = 0;
  // Called by the command handler, on the main thread, while it runs: the page is then answered
  // through the returned reply and the handler's own return value is dropped.
  virtual std::shared_ptr<CommandReply> defer_reply() = 0;

  // Sends `event` with `payload` to every web view.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // `$XDG_DATA_HOME/app.quillmere` (resolve_app_data_dir), or empty when it cannot be resolved.
  virtual std::filesystem::path app_data_dir() const = 0;
};

}  // namespace quillmere
