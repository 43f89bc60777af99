#include "util/runtime.hpp"

#include <cstddef>
#include <deque>
#include <thread>

namespace quillmere {
namespace {

// Enough for every blocking step of a few overlapping dictations; further jobs queue.
constexpr std::size_t max_blocking_workers = 64;

class BlockingPool {
 public:
  void submit(std::move_only_function<void()> work) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(work));
    // A parked worker counts as a taker until it has popped, so compare with the queue.
    if (queue_.size() > parked_ && workers_ < max_blocking_workers) add_worker();
    work_ready_.notify_one();
  }

 private:
  void add_worker() {
    ++workers_;
    try {
      detail::start_detached([this] { work_loop(); });
    } catch (...) {
      // No thread to be had; with no worker at all nobody would ever run the job.
      --workers_;
      if (workers_ == 0) {
        queue_.pop_back();
        throw;
      }
    }
  }

  void work_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++parked_;
      work_ready_.wait(lock, [&] { return !queue_.empty(); });
      --parked_;
      {
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();  // jobs come wrapped by blocking(), which catches everything
      }          // and dropped before the lock is taken again: their captures may do anything
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t parked_ = 0;
};

// Never destroyed: workers park on it for the life of the process, also after main returns.
BlockingPool& blocking_pool() {
  static BlockingPool& pool = *new BlockingPool;
  return pool;
}

}  // namespace

std::string describe_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return std::string("task failed: ") + e.what();
  } catch (...) {
    return "task failed: unknown exception";
  }
}

namespace detail {

void start_detached(std::move_only_function<void()> work) { std::thread(std::move(work)).detach(); }

void submit_blocking(std::move_only_function<void()> work) { blocking_pool().submit(std::move(work)); }

}  // namespace detail

bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable never_notified;
  detail::wait_or_stop(
      mutex, never_notified, stop, [] { return false; }, std::chrono::steady_clock::now() + duration);
  return !stop.stop_requested();
}

}  // namespace quillmere
