#pragma once
// A framework without a desktop: windows are records, emits are kept, main-thread jobs run at
// once or wait in a queue, and page calls are made by the test.

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/framework.hpp"

namespace quillmere {

class FakeFramework;

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeFramework& owner, WindowBuilder builder);

  const std::string& label() const override { return builder_.label; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> set_position(LogicalPosition position) override;
  std::expected<bool, std::string> is_visible() override;

  const WindowBuilder& builder() const { return builder_; }
  // Every operation called, by name ("show", "hide", "set_focus", "close", "set_position").
  std::vector<std::string> calls() const;
  std::optional<LogicalPosition> position() const;
  bool closed() const;
  // The next call of `operation` fails with `error`.
  void fail_next(const std::string& operation, std::string error);

 private:
  std::expected<void, std::string> record(const std::string& operation);

  FakeFramework& owner_;
  const WindowBuilder builder_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  bool visible_;
  bool closed_ = false;
  std::optional<LogicalPosition> position_;
};

// Thrown by exit(), which must not return.
struct FakeExit {
  int code;
};

class FakeFramework final : public Framework {
 public:
  enum class JobMode {
    inline_jobs,  // run_on_main_thread runs the job at once, on the calling thread
    queued_jobs,  // jobs from other threads wait for run_pending_jobs(); the creating thread runs them at once
  };

  struct Emitted {
    std::string event;
    nlohmann::json payload;
  };

  explicit FakeFramework(JobMode mode = JobMode::inline_jobs);

  void run_on_main_thread(std::function<void()> job) override;
  bool is_main_thread() const override;

  // Delivers `ready` and returns 0; later exit requests go to the same handler.
  int run(RunEventHandler on_event) override;
  void request_exit(int code) override;
  [[noreturn]] void exit(int code) override;
  std::expected<void, std::string> restart() override;

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowBuilder& builder) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;

  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;

  void set_command_handler(CommandHandler handler) override;
  std::shared_ptr<CommandReply> defer_reply() override;

  void emit(std::string_view event, const nlohmann::json& payload) override;

  std::filesystem::path app_data_dir() const override;

  // --- for tests ---
  size_t run_pending_jobs();
  std::vector<Emitted> emitted() const;
  // Runs in each emit, as a page reacting to the event at once would.
  using EmitHook = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  void on_emit(EmitHook hook);
  // Builders of every window created, in order.
  std::vector<WindowBuilder> created() const;
  std::shared_ptr<FakeWindow> window(std::string_view label);
  // Calls a command as the page of `window_label` would, one call at a time; a deferred answer
  // arrives when the reply is sent. "plugin:window|close" closes that window, as the real one does.
  std::future<CommandResult> call_command(std::string name, nlohmann::json args, std::string window_label = "");
  // Answers of the exit requests so far: true when the handler let the exit through.
  std::vector<bool> exit_requests() const;
  int restarts() const;

  void set_primary_monitor(std::expected<std::optional<Monitor>, std::string> monitor);
  void set_create_error(std::optional<std::string> error);  // every create fails with it while set
  void set_restart_error(std::optional<std::string> error);
  void set_app_data_dir(std::filesystem::path dir);

  void window_closed(const std::string& label);  // called by FakeWindow

 private:
  void ask_to_exit(std::optional<int> code);

  const JobMode mode_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Emitted> emitted_;
  EmitHook emit_hook_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<WindowBuilder> created_;
  RunEventHandler on_event_;
  std::vector<bool> exit_requests_;
  int restarts_ = 0;
  std::optional<std::string> restart_error_;
  std::optional<std::string> create_error_;
  std::expected<std::optional<Monitor>, std::string> monitor_ = Monitor{1920, 1080, 1};
  std::filesystem::path app_data_dir_ = "/tmp/quillmere-fake/app.quillmere";
  CommandHandler command_handler_;
  std::mutex call_mutex_;
  std::shared_ptr<std::promise<CommandResult>> current_call_;  // while a command runs
  bool deferred_ = false;
};

}  // namespace quillmere
