/*
 * Stands in for the desktop framework in tests. FakeFramework keeps live windows in a map keyed by
 * label and records emits, created builders, exit-request answers and restarts. Each FakeWindow
 * logs its operations and, when closed, tells its owner, which drops it and raises an exit request
 * once no window is left. The test drives commands through call_command; while the handler runs,
 * defer_reply can hand out a FakeReply that answers the same future later. Handlers are copied out
 * under mutex_ and called after it is released, so they may call back into the fake.
 */
#include "fakes/fake_framework.hpp"

#include <atomic>

namespace quillmere {

namespace {

// Shares one promise with the future that call_command returned. sent_ lets only the first of
// send() or the destructor set the value, so the future is always resolved exactly once.
class FakeReply final : public CommandReply {
 public:
  explicit FakeReply(std::shared_ptr<std::promise<CommandResult>> answer) : answer_(std::move(answer)) {}
  ~FakeReply() override {
    // A reply dropped without send() resolves the future with an error instead of leaving it
    // unset. A waiting test then gets an answer and does not block.
    if (!sent_.exchange(true)) answer_->set_value(std::unexpected("the command ended without an answer"));
  }
  void send(CommandResult result) override {
    // A later send() is ignored. Calling set_value twice on the promise would throw.
    if (!sent_.exchange(true)) answer_->set_value(std::move(result));
  }

 private:
  std::shared_ptr<std::promise<CommandResult>> answer_;
  std::atomic<bool> sent_ = false;
};

}  // namespace

// ---- FakeWindow ----

FakeWindow::FakeWindow(FakeFramework& owner, WindowBuilder builder)
    : owner_(owner), builder_(std::move(builder)), visible_(builder_.visible), position_(builder_.position) {}

// The call is logged before any check, so calls() also lists calls that failed or came after
// close. extract() removes the scripted failure, so fail_next hits one call only. The closed check
// runs first, so a pending failure is kept while the window is closed.
std::expected<void, std::string> FakeWindow::record(const std::string& operation) {
  std::lock_guard lock(mutex_);
  calls_.push_back(operation);
  if (closed_) return std::unexpected("the window is closed");
  if (auto failure = failures_.extract(operation)) return std::unexpected(failure.mapped());
  return {};
}

std::expected<void, std::string> FakeWindow::show() {
  // visible_ changes only on success. The lock is taken again because record released it.
  auto done = record("show");
  if (done) {
    std::lock_guard lock(mutex_);
    visible_ = true;
  }
  return done;
}

std::expected<void, std::string> FakeWindow::hide() {
  auto done = record("hide");
  if (done) {
    std::lock_guard lock(mutex_);
    visible_ = false;
  }
  return done;
}

std::expected<void, std::string> FakeWindow::set_focus() { return record("set_focus"); }

// closed_ is set and the window lock released before the owner is told. window_closed then takes
// the framework's mutex without holding this window's, and it may run the exit handler.
std::expected<void, std::string> FakeWindow::close() {
  auto done = record("close");
  if (!done) return done;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    visible_ = false;
  }
  owner_.window_closed(builder_.label);
  return done;
}

std::expected<void, std::string> FakeWindow::set_position(LogicalPosition position) {
  auto done = record("set_position");
  if (done) {
    std::lock_guard lock(mutex_);
    position_ = position;
  }
  return done;
}

// Is not logged in calls() and ignores fail_next.
std::expected<bool, std::string> FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected("the window is closed");
  return visible_;
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<LogicalPosition> FakeWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

bool FakeWindow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void FakeWindow::fail_next(const std::string& operation, std::string error) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier pending error for the same operation.
  failures_[operation] = std::move(error);
}

// ---- FakeFramework ----

FakeFramework::FakeFramework(JobMode mode) : mode_(mode) {}

void FakeFramework::run_on_main_thread(std::function<void()> job) {
  // In queued mode a call from the creating thread still runs at once. Only jobs from other
  // threads wait.
  if (mode_ == JobMode::inline_jobs || is_main_thread()) {
    job();
    return;
  }
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

bool FakeFramework::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Jobs are popped one at a time and run with the lock released. A job that queues more jobs has
// them run by this same loop, and they are included in the count.
size_t FakeFramework::run_pending_jobs() {
  size_t count = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return count;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++count;
  }
}

// No event loop runs: `ready` is delivered on the calling thread and 0 is returned at once.
int FakeFramework::run(RunEventHandler on_event) {
  {
    std::lock_guard lock(mutex_);
    on_event_ = std::move(on_event);
  }
  RunEvent ready(RunEventKind::ready);
  if (on_event_) on_event_(ready);
  return 0;
}

void FakeFramework::ask_to_exit(std::optional<int> code) {
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_event_;
  }
  RunEvent request(RunEventKind::exit_requested, code);
  if (handler) handler(request);
  std::lock_guard lock(mutex_);
  // The answer is recorded only after the handler has had its chance to prevent the exit.
  exit_requests_.push_back(!request.exit_prevented());
}

void FakeFramework::request_exit(int code) { ask_to_exit(code); }

// Throwing keeps the noreturn promise and lets a test catch the exit code.
void FakeFramework::exit(int code) { throw FakeExit{code}; }

std::expected<void, std::string> FakeFramework::restart() {
  std::lock_guard lock(mutex_);
  // Counts every restart, including those that fail.
  ++restarts_;
  if (restart_error_) return std::unexpected(*restart_error_);
  return {};
}

std::expected<std::shared_ptr<Window>, std::string> FakeFramework::create_window(const WindowBuilder& builder) {
  std::lock_guard lock(mutex_);
  // A create error wins over the duplicate-label check. created_ records only builders that
  // produced a window. A closed window's label is removed from the map, so it can be created
  // again.
  if (create_error_) return std::unexpected(*create_error_);
  if (windows_.contains(builder.label))
    return std::unexpected("a window with label '" + builder.label + "' already exists");
  auto window = std::make_shared<FakeWindow>(*this, builder);
  windows_.emplace(builder.label, window);
  created_.push_back(builder);
  return window;
}

std::shared_ptr<Window> FakeFramework::get_window(std::string_view label) { return window(label); }

std::shared_ptr<FakeWindow> FakeFramework::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  // Null both for unknown labels and for windows that are already closed.
  return found == windows_.end() ? nullptr : found->second;
}

void FakeFramework::window_closed(const std::string& label) {
  bool none_left = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    none_left = windows_.empty();
  }
  // For example, closing the second of two windows leaves the map empty, and an exit request with
  // no code follows.
  if (none_left) ask_to_exit(std::nullopt);
}

std::expected<std::optional<Monitor>, std::string> FakeFramework::primary_monitor() {
  std::lock_guard lock(mutex_);
  return monitor_;
}

void FakeFramework::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

std::shared_ptr<CommandReply> FakeFramework::defer_reply() {
  std::lock_guard lock(mutex_);
  // current_call_ is set only while call_command runs the handler. Setting deferred_ makes
  // call_command discard the handler's return value.
  if (!current_call_) throw std::logic_error("defer_reply() outside the command handler");
  deferred_ = true;
  return std::make_shared<FakeReply>(current_call_);
}

std::future<CommandResult> FakeFramework::call_command(std::string name, nlohmann::json args,
                                                       std::string window_label) {
  // Held for the whole call, so commands run one at a time.
  std::lock_guard call(call_mutex_);
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto result = answer->get_future();
  // Answered here without the command handler. A missing window yields an error result.
  if (name == "plugin:window|close") {
    auto caller = window(window_label);
    auto closed = caller ? caller->close() : std::unexpected("window " + window_label + " not found");
    answer->set_value(closed ? CommandResult(nullptr) : std::unexpected(closed.error()));
    return result;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = command_handler_;
    // deferred_ is reset so a deferral by the previous call cannot carry over.
    current_call_ = answer;
    deferred_ = false;
  }
  if (!handler) {
    answer->set_value(std::unexpected("command " + name + " not found"));
    return result;
  }
  CommandResult value = handler(std::move(name), std::move(args));
  bool deferred = false;
  {
    std::lock_guard lock(mutex_);
    current_call_.reset();
    deferred = deferred_;
  }
  // When deferred, the future is resolved only by the reply's send() or destruction.
  if (!deferred) answer->set_value(std::move(value));
  return result;
}

void FakeFramework::emit(std::string_view event, const nlohmann::json& payload) {
  EmitHook hook;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the hook runs. The hook is called without the lock, so it may emit again.
    emitted_.push_back({std::string(event), payload});
    hook = emit_hook_;
  }
  if (hook) hook(event, payload);
}

void FakeFramework::on_emit(EmitHook hook) {
  std::lock_guard lock(mutex_);
  emit_hook_ = std::move(hook);
}

std::filesystem::path FakeFramework::app_data_dir() const {
  std::lock_guard lock(mutex_);
  return app_data_dir_;
}

std::vector<FakeFramework::Emitted> FakeFramework::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<WindowBuilder> FakeFramework::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<bool> FakeFramework::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

int FakeFramework::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

void FakeFramework::set_primary_monitor(std::expected<std::optional<Monitor>, std::string> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

void FakeFramework::set_create_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
}

void FakeFramework::set_restart_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  restart_error_ = std::move(error);
}

void FakeFramework::set_app_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  app_data_dir_ = std::move(dir);
}

}  // namespace quillmere
