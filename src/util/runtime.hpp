#pragma once
// Async run-time: tasks and blocking jobs on one pool of workers, timed tasks on one timer,
// stop-aware sleep, one-shot channels and the small lock that guards task handles.
//
// Workers. Every task and every blocking job runs on one pool. Four workers start with it and
// stay (enough for a key press: the flow, the permission check, the frontmost-application lookup
// and the capture); when work comes and no worker is free, the pool adds one (up to 64), and a
// worker beyond the four ends after 2 s without work.
// A worker is busy also while its task waits: the recording task on its capture, the capture
// loop between its polls, a command on the network, a flow on the permission check. Growing only
// then means such a wait never holds up the work behind it (no task starves, and a task waiting
// for a job it queued cannot deadlock the pool), while the number of threads follows what runs at
// once instead of how many tasks were ever started.
//
// Timers. spawn_after and spawn_every hand their body to the workers when it is due; one timer
// thread keeps the due times, and no thread sleeps for a timed task. An abort before the due
// time ends the task at once.
//
// Cancellation is cooperative: a task's body gets a std::stop_token, and abort() requests stop on
// it. Every wait offered here (sleep_for, OneshotReceiver::recv, Task::join, blocking) returns as
// soon as that token fires, so a body that only waits through these ends promptly after an abort.
//
// Results. A body or job that returns std::expected<V, E> gives std::expected<V, E>: the
// run-time's own failures ("task aborted", "task failed: {what}") are folded into E. Any other
// result R gives std::expected<R, std::string>.
//
// Process exit: workers and the timer run on detached threads and are never joined. Everything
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

// The default fold: the run-time's text as it is.
struct KeepText {
  std::string operator()(std::string text) const { return text; }
};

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

// What a result of type T becomes once the run-time's failures are folded in.
template <class T>
struct Flat {
  using type = std::expected<T, std::string>;
};
template <class V, class E>
struct Flat<std::expected<V, E>> {
  using type = std::expected<V, E>;
};
template <class T>
using flat_t = typename Flat<T>::type;

template <class T, class Fold>
flat_t<T> flatten(std::expected<T, std::string> raw, Fold& fold) {
  using Error = typename flat_t<T>::error_type;
  if (!raw) return std::unexpected(Error(fold(std::move(raw.error()))));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*raw);
  }
}

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done;
  std::stop_source stop;
  bool abort_requested = false;
  std::optional<std::expected<T, std::string>> result;

  // An abort that came first wins over whatever the body gave.
  void publish(std::expected<T, std::string> outcome) {
    std::lock_guard guard(mutex);
    if (abort_requested) outcome = std::unexpected(std::string(task_aborted_text));
    result.emplace(std::move(outcome));
    done.notify_all();
  }
};

// Hands `work` to the workers; it always runs to its end, even when nobody waits for it.
void submit(std::move_only_function<void()> work);

// Hands `work` to the workers at `due`, or at once when `stop` fires before.
void submit_at(std::chrono::steady_clock::time_point due, std::stop_token stop, std::move_only_function<void()> work);

template <class F>
using body_result_t = std::conditional_t<std::invocable<F&, std::stop_token>, std::invoke_result<F&, std::stop_token>,
                                         std::invoke_result<F&>>::type;

template <class R, class F>
std::expected<R, std::string> run_body(F body, std::stop_token stop) {
  if constexpr (std::invocable<F&, std::stop_token>) {
    return run_caught<R>(std::move(body), std::move(stop));
  } else {
    return run_caught<R>(std::move(body));
  }
}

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
  detail::flat_t<T> join() { return join(std::stop_token{}); }

  // The same, for a waiter that can itself be stopped: when `stop` fires first, gives "task
  // aborted" at once and the task runs on, as if the handle had been dropped. `fold` turns the
  // run-time's text into the body's error type.
  template <class Fold = KeepText>
  detail::flat_t<T> join(std::stop_token stop, Fold fold = {}) {
    auto lock =
        detail::wait_or_stop(state_->mutex, state_->done, std::move(stop), [&] { return state_->result.has_value(); });
    if (!state_->result) return detail::flatten<T>(std::unexpected(std::string(task_aborted_text)), fold);
    return detail::flatten<T>(std::move(*state_->result), fold);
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

// Runs body(stop_token) (or body() when it takes no token) on the workers.
template <class F>
requires std::invocable<F&, std::stop_token> || std::invocable<F&>
auto spawn(F body) -> Task<detail::body_result_t<F>> {
  using R = detail::body_result_t<F>;
  auto state = std::make_shared<detail::TaskState<R>>();
  detail::submit([state, body = std::move(body)]() mutable {
    state->publish(detail::run_body<R>(std::move(body), state->stop.get_token()));
  });
  return Task<R>(std::move(state));
}

// Runs the body like spawn() once `delay` has passed. Aborted before that, the task ends at once
// and the body never runs.
template <class F>
requires std::invocable<F&, std::stop_token> || std::invocable<F&>
auto spawn_after(std::chrono::milliseconds delay, F body) -> Task<detail::body_result_t<F>> {
  using R = detail::body_result_t<F>;
  auto state = std::make_shared<detail::TaskState<R>>();
  detail::submit_at(std::chrono::steady_clock::now() + delay, state->stop.get_token(),
                    [state, body = std::move(body)]() mutable {
                      if (state->stop.stop_requested()) {
                        state->publish(std::unexpected(std::string(task_aborted_text)));
                      } else {
                        state->publish(detail::run_body<R>(std::move(body), state->stop.get_token()));
                      }
                    });
  return Task<R>(std::move(state));
}

namespace detail {

// One tick of spawn_every, then the next one armed `interval` after this one's end.
template <class F>
void arm_tick(std::shared_ptr<TaskState<void>> state, std::chrono::steady_clock::time_point due,
              std::chrono::milliseconds interval, F tick) {
  submit_at(due, state->stop.get_token(), [state, interval, tick = std::move(tick)]() mutable {
    if (state->stop.stop_requested()) return state->publish(std::unexpected(std::string(task_aborted_text)));
    auto again = run_caught<bool>(std::ref(tick));
    if (!again) return state->publish(std::unexpected(std::move(again.error())));
    if (!*again) return state->publish({});
    arm_tick(std::move(state), std::chrono::steady_clock::now() + interval, interval, std::move(tick));
  });
}

}  // namespace detail

// Runs tick() on the workers `first` from now and then `interval` after the end of each tick,
// until a tick returns false or the task is aborted. Between ticks nothing runs.
template <class F>
requires std::predicate<F&>
auto spawn_every(std::chrono::milliseconds first, std::chrono::milliseconds interval, F tick) -> Task<> {
  auto state = std::make_shared<detail::TaskState<void>>();
  detail::arm_tick(state, std::chrono::steady_clock::now() + first, interval, std::move(tick));
  return Task<>(std::move(state));
}

// Runs job() on the workers and waits for it. When `stop` fires first, gives "task aborted" at
// once; the job still runs to its end and its result is dropped. A job that throws gives "task
// failed: {what}". `fold` turns these texts into the job's own error type (by default the text
// as it is, or the error type built from it).
template <class F, class Fold = KeepText>
requires std::invocable<F&>
auto blocking(std::stop_token stop, F job, Fold fold = {}) -> detail::flat_t<std::invoke_result_t<F&>> {
  return spawn(std::move(job)).join(std::move(stop), std::move(fold));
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

// ---- lock for task handles -------------------------------------------------------------------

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
