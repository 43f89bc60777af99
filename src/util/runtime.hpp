#pragma once
// Async run-time: tasks on their own threads, a bounded pool for blocking work, stop-aware sleep,
// one-shot channels and the small lock that guards task handles and senders.
//
// Cancellation is cooperative: a task's body gets a std::stop_token, and abort() requests stop on
// it. Every wait offered here (sleep_for, OneshotReceiver::recv, blocking) returns as soon as that
// token fires, so a body that only waits through these ends promptly after an abort.
//
// Process exit: tasks and pool workers run on detached threads and are never joined. Everything
// they touch inside the run-time is owned by the threads themselves or deliberately never
// destroyed, so a task still running when main returns is simply ended with the process; it must
// not rely on static objects of its own after main returns.

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmere {

inline constexpr const char* task_aborted_text = "task aborted";

// "task failed: {what}" for the exception in flight.
std::string describe_task_failure(std::exception_ptr failure);

namespace detail {

// Waits on cv until done() holds, `stop` fires or `deadline` passes. The stop callback takes the
// mutex before it notifies, so a stop between the waiter's check and its sleep is never lost.
// Returns the mutex locked, for the caller to look at what it guards.
template <class Done>
std::unique_lock<std::mutex> wait_or_stop(
    std::mutex& mutex, std::condition_variable& cv, std::stop_token stop, Done done,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  {
    std::stop_callback wake(stop, [&] {
      { std::lock_guard guard(mutex); }
      cv.notify_all();
    });
    // Declared after `wake`, so released before `wake` unregisters: a callback running right
    // then needs the mutex to finish.
    std::unique_lock lock(mutex);
    auto ready = [&] { return done() || stop.stop_requested(); };
    if (deadline) {
      cv.wait_until(lock, *deadline, ready);
    } else {
      cv.wait(lock, ready);
    }
  }
  return std::unique_lock(mutex);
}

// Runs f, turning an escaping exception into "task failed: {what}". Takes f by value so that its
// captures are gone before the caller publishes the result.
template <class R, class F, class... Args>
std::expected<R, std::string> run_caught(F f, Args&&... args) {
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(f, std::forward<Args>(args)...);
      return {};
    } else {
      return std::invoke(f, std::forward<Args>(args)...);
    }
  } catch (...) {
    return std::unexpected(describe_task_failure(std::current_exception()));
  }
}

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done;
  std::stop_source stop;
  bool abort_requested = false;
  std::optional<std::expected<T, std::string>> result;
};

// Starts `work` on a fresh detached thread.
void start_detached(std::move_only_function<void()> work);

// Hands `work` to the blocking pool; it always runs to its end, even when nobody waits for it.
void submit_blocking(std::move_only_function<void()> work);

template <class F>
using body_result_t = std::conditional_t<std::invocable<F&, std::stop_token>, std::invoke_result<F&, std::stop_token>,
                                         std::invoke_result<F&>>::type;

}  // namespace detail

// Move-only handle of a spawned task. Dropping it detaches: the task runs on to its end.
// A moved-from handle may only be assigned to or destroyed.
template <class T = void>
class Task {
 public:
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() = default;

  // Waits for the end. "task aborted" when abort() came before the task finished (whatever the
  // body returned or threw); "task failed: {what}" when the body threw; else the body's value.
  // Call at most once: the value is moved out.
  std::expected<T, std::string> join() { return join(std::stop_token{}); }

  // The same, for a waiter that can itself be stopped: when `stop` fires first, returns
  // "task aborted" at once and the task runs on, as if the handle had been dropped.
  std::expected<T, std::string> join(std::stop_token stop) {
    auto lock =
        detail::wait_or_stop(state_->mutex, state_->done, std::move(stop), [&] { return state_->result.has_value(); });
    if (!state_->result) return std::unexpected(std::string(task_aborted_text));
    return std::move(*state_->result);
  }

  // Requests stop and returns at once. No effect once the task has finished.
  void abort() {
    {
      std::lock_guard guard(state_->mutex);
      if (state_->result) return;
      state_->abort_requested = true;
    }
    state_->stop.request_stop();  // outside the lock: it runs the waits' wake-up callbacks
  }

  // True once join() would return without waiting.
  bool is_finished() const {
    std::lock_guard guard(state_->mutex);
    return state_->result.has_value();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Runs body(stop_token) (or body() when it takes no token) on its own thread.
template <class F>
requires std::invocable<F&, std::stop_token> || std::invocable<F&>
auto spawn(F body) -> Task<detail::body_result_t<F>> {
  using R = detail::body_result_t<F>;
  auto state = std::make_shared<detail::TaskState<R>>();
  detail::start_detached([state, body = std::move(body)]() mutable {
    std::expected<R, std::string> outcome = [&] {
      if constexpr (std::invocable<F&, std::stop_token>) {
        return detail::run_caught<R>(std::move(body), state->stop.get_token());
      } else {
        return detail::run_caught<R>(std::move(body));
      }
    }();
    std::lock_guard guard(state->mutex);
    if (state->abort_requested) outcome = std::unexpected(std::string(task_aborted_text));
    state->result.emplace(std::move(outcome));
    state->done.notify_all();
  });
  return Task<R>(std::move(state));
}

// Runs job() on the bounded blocking pool and waits for it. When `stop` fires first, returns
// "task aborted" at once; the job still runs to its end (queued jobs still start) and its result
// is dropped. A job that throws gives "task failed: {what}".
// Up to 64 jobs run at once; more wait in a queue for a free worker.
template <class F>
requires std::invocable<F&>
auto blocking(std::stop_token stop, F job) -> std::expected<std::invoke_result_t<F&>, std::string> {
  using R = std::invoke_result_t<F&>;
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<R, std::string>> result;
  };
  auto slot = std::make_shared<Slot>();
  detail::submit_blocking([slot, job = std::move(job)]() mutable {
    auto outcome = detail::run_caught<R>(std::move(job));
    std::lock_guard guard(slot->mutex);
    slot->result.emplace(std::move(outcome));
    slot->done.notify_all();
  });
  auto lock = detail::wait_or_stop(slot->mutex, slot->done, stop, [&] { return slot->result.has_value(); });
  if (!slot->result) return std::unexpected(std::string(task_aborted_text));
  return std::move(*slot->result);
}

// Sleeps for `duration`; false when `stop` fired first (returns at once then).
bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);

// ---- one-shot channel ------------------------------------------------------------------------

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_open = true;  // false once sent or dropped
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { value, closed, stopped };

// What recv() saw: the value, the sender gone without sending (closed), or the stop token fired.
template <class T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;  // set only when status == value

  bool has_value() const { return status == RecvStatus::value; }
  bool is_closed() const { return status == RecvStatus::closed; }
  bool is_stopped() const { return status == RecvStatus::stopped; }
};

template <class T = std::monostate>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  // Dropping an unsent sender closes the channel and wakes the receiver.
  ~OneshotSender() { close(); }

  // Delivers `value`. False when the receiver is gone or this sender already sent.
  bool send(T value = T{}) {
    if (!state_) return false;
    std::lock_guard guard(state_->mutex);
    if (!state_->sender_open || !state_->receiver_alive) return false;
    state_->value.emplace(std::move(value));
    state_->sender_open = false;
    state_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard guard(state_->mutex);
    state_->sender_open = false;
    state_->changed.notify_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T = std::monostate>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { release(); }

  // Waits for the value. A value already sent wins over a fired token. After the value was taken
  // (or with a moved-from receiver) further calls report closed.
  RecvResult<T> recv(std::stop_token stop) {
    if (!state_) return {RecvStatus::closed, std::nullopt};
    auto lock = detail::wait_or_stop(state_->mutex, state_->changed, stop,
                                     [&] { return state_->value.has_value() || !state_->sender_open; });
    if (state_->value) {
      RecvResult<T> got{RecvStatus::value, std::move(state_->value)};
      state_->value.reset();
      return got;
    }
    if (!state_->sender_open) return {RecvStatus::closed, std::nullopt};
    return {RecvStatus::stopped, std::nullopt};
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard guard(state_->mutex);
    state_->receiver_alive = false;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T = std::monostate>
struct Oneshot {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;
};

template <class T = std::monostate>
Oneshot<T> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// ---- lock for task handles and senders -----------------------------------------------------

// Guards one value for a take, a set or a short look. A plain std::mutex is enough because the
// lock is held only inside these calls, never across a wait, so no task blocks on it for long.
template <class T>
class AsyncMutex {
 public:
  AsyncMutex() = default;
  explicit AsyncMutex(T value) : value_(std::move(value)) {}

  // Stores `value` and returns the old one (the caller drops it outside the lock).
  T replace(T value) {
    std::lock_guard guard(mutex_);
    return std::exchange(value_, std::move(value));
  }

  // Returns the value and leaves T{} in its place.
  T take() { return replace(T{}); }

  // Runs f(value) under the lock; f must not wait.
  template <class F>
  auto with(F&& f) -> std::invoke_result_t<F&&, T&> {
    std::lock_guard guard(mutex_);
    return std::invoke(std::forward<F>(f), value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace quillmere
