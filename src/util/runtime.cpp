#include "util/runtime.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <queue>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// Started with the pool, off the path of a key press: a thread made at the press waits longer
// for a core on a busy machine than a parked one that is woken. Four cover a press: the flow, the
// permission check, the frontmost-application lookup and the capture.
constexpr std::size_t resident_workers = 4;
// Far above the waits a few overlapping dictations and page commands have at once; beyond it
// further work queues.
constexpr std::size_t max_workers = 64;
constexpr auto spare_worker_lifetime = std::chrono::seconds(2);

// Named, so that a look at the process's threads tells the run-time's apart.
void start_thread(const char* name, std::move_only_function<void()> body) {
  std::thread thread(std::move(body));
  pthread_setname_np(thread.native_handle(), name);
  thread.detach();
}

// New work goes to the worker that parked last, so that a steady trickle of short jobs (timer
// ticks) keeps one worker warm and lets the spares of a burst run out their lifetime and end.
class Workers {
 public:
  Workers() {
    std::lock_guard guard(mutex_);
    for (std::size_t started = 0; started < resident_workers; ++started) add_thread();
  }

  void submit(std::move_only_function<void()> work) {
    std::lock_guard guard(mutex_);
    if (!parked_.empty()) {
      Parked* taker = parked_.back();
      parked_.pop_back();
      taker->work = std::move(work);
      taker->wake.notify_one();
      return;
    }
    queue_.push_back(std::move(work));
    if (threads_ < max_workers) add_thread();
  }

 private:
  // Lives on its worker's stack while the worker runs.
  struct Parked {
    std::condition_variable wake;
    std::move_only_function<void()> work;  // handed over by submit()
  };

  void add_thread() {
    ++threads_;
    try {
      start_thread("qm-worker", [this] { work_loop(); });
    } catch (...) {
      // No thread to be had; with no worker at all nobody would ever run the job just queued.
      --threads_;
      if (threads_ == 0 && !queue_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }

  void work_loop() {
    Parked me;
    std::unique_lock lock(mutex_);
    for (;;) {
      std::move_only_function<void()> work;
      if (!queue_.empty()) {
        work = std::move(queue_.front());
        queue_.pop_front();
      } else {
        parked_.push_back(&me);
        while (!me.work) {
          if (threads_ <= resident_workers) {
            me.wake.wait(lock);
          } else if (me.wake.wait_for(lock, spare_worker_lifetime) == std::cv_status::timeout && !me.work &&
                     threads_ > resident_workers) {
            std::erase(parked_, &me);
            --threads_;
            return;
          }
        }
        work = std::move(me.work);
        me.work = nullptr;
      }
      lock.unlock();
      work();          // every job comes wrapped by the run-time, which catches everything
      work = nullptr;  // and dropped before the lock is taken again: its captures may do anything
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::vector<Parked*> parked_;                        // the last one parked at the back
  std::deque<std::move_only_function<void()>> queue_;  // work that came while no worker was parked
  std::size_t threads_ = 0;
};

// Never destroyed: workers park on it for the life of the process, also after main returns.
Workers& workers() {
  static Workers& pool = *new Workers;
  return pool;
}

// The due times of timed work. One thread sleeps until the earliest and hands what is due to the
// workers; a stop makes an entry due at once, so an aborted timed task ends without waiting.
class Timer {
 public:
  // The first timed task starts the workers too (the setup hook arms one at start-up).
  Timer() { workers(); }

  void submit_at(Clock::time_point due, std::stop_token stop, std::move_only_function<void()> work) {
    auto entry = std::make_shared<Entry>(std::move(work));
    // Registered before the entry is queued: once queued, the timer thread owns `on_stop`. A
    // stop before that (also one that fired already, run right here) only marks the entry.
    entry->on_stop.emplace(std::move(stop), Wake{this, entry});
    std::lock_guard guard(mutex_);
    entry->queued = true;
    const auto at = entry->stopped ? Clock::now() : due;
    queue(at, std::move(entry));
  }

 private:
  struct Entry;
  struct Wake {
    Timer* timer;
    std::weak_ptr<Entry> entry;
    void operator()() const {
      auto due_now = entry.lock();
      if (!due_now) return;
      std::lock_guard guard(timer->mutex_);
      if (due_now->queued) {
        timer->queue(Clock::now(), std::move(due_now));
      } else {
        due_now->stopped = true;
      }
    }
  };
  struct Entry {
    explicit Entry(std::move_only_function<void()> due_work) : work(std::move(due_work)) {}
    std::move_only_function<void()> work;  // empty once handed on
    std::optional<std::stop_callback<Wake>> on_stop;
    bool queued = false;   // under mutex_, like the two above once queued
    bool stopped = false;  // a stop came before the entry was queued
  };
  struct Due {
    Clock::time_point at;
    std::uint64_t order;  // keeps entries due at the same time in their order
    std::shared_ptr<Entry> entry;
    bool operator>(const Due& other) const { return at != other.at ? at > other.at : order > other.order; }
  };

  // Called with mutex_ held. An entry may be queued twice (its time, and earlier by a stop).
  void queue(Clock::time_point at, std::shared_ptr<Entry> entry) {
    due_.push(Due{at, next_order_++, std::move(entry)});
    if (!started_) {
      started_ = true;
      start_thread("qm-timer", [this] { run(); });
    }
    changed_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        changed_.wait(lock);
        continue;
      }
      // A copy: the wait lets go of the lock, and an entry queued meanwhile may move the top.
      if (const auto next = due_.top().at; next > Clock::now()) {
        changed_.wait_until(lock, next);
        continue;
      }
      auto entry = due_.top().entry;
      due_.pop();
      if (!entry->work) continue;
      auto work = std::move(entry->work);
      entry->work = nullptr;
      lock.unlock();
      // Outside the lock: a stop callback running right now needs it to finish.
      entry->on_stop.reset();
      entry.reset();
      workers().submit(std::move(work));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
  std::uint64_t next_order_ = 0;
  bool started_ = false;
};

Timer& timer() {
  static Timer& timer = *new Timer;
  return timer;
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

void submit(std::move_only_function<void()> work) { workers().submit(std::move(work)); }

void submit_at(Clock::time_point due, std::stop_token stop, std::move_only_function<void()> work) {
  timer().submit_at(due, std::move(stop), std::move(work));
}

}  // namespace detail

bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable never_notified;
  detail::wait_or_stop(
      mutex, never_notified, stop, [] { return false; }, std::chrono::steady_clock::now() + duration);
  return !stop.stop_requested();
}

}  // namespace quillmere
