#pragma once
// Work handed to the GTK main thread from anywhere. Jobs posted while the loop is not running
// wait for it; once the loop has ended they are dropped, so a thread waiting for a result gets
// an error instead of hanging.

#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quillmere {

class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  // Binds to the calling thread.
  static std::shared_ptr<MainThread> create();

  bool is_current() const { return std::this_thread::get_id() == id_; }

  void post(std::function<void()> job);
  void run_or_post(std::function<void()> job);

  // Runs `fn` on the main thread and waits for its result.
  template <class T>
  std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> fn) {
    if (is_current()) return fn();
    auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
    auto result = promise->get_future();
    // The job holds the only promise: a dropped job breaks it and wakes the wait below.
    post([promise = std::move(promise), fn = std::move(fn)] { promise->set_value(fn()); });
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::unexpected("the event loop is not running");
    }
  }

  // While closed, posted jobs are dropped at once.
  void set_open(bool open);

 private:
  MainThread() = default;
  void run_pending();

  std::thread::id id_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool open_ = true;
};

}  // namespace quillmere
