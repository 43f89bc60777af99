#pragma once
// Runs the parts of many jobs on a few workers, each owning a costly item (a speech decoder)
// that is not safe to share. The jobs with parts left take turns, one part each, so a long job
// cannot hold every worker while a short one waits. Workers are made up to a limit, all at once
// with `fill` or on demand, and again on demand after a load failed; a job none of whose parts
// has started within `start_wait` is turned away rather than queued without end.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::backend {

enum class JobFailure { busy, load_failed, part_failed, stopping };

template <class Item, class Part, class Result>
class FairScheduler {
 public:
  using Load = std::function<std::expected<std::unique_ptr<Item>, std::string>()>;
  using Work = std::function<std::expected<Result, std::string>(Item&, const Part&)>;

  struct Failure {
    JobFailure kind;
    std::string message;
  };

  FairScheduler(Load load, Work work, std::size_t limit, std::chrono::milliseconds start_wait)
      : load_(std::move(load)), work_(std::move(work)), limit_(limit == 0 ? 1 : limit), start_wait_(start_wait) {}

  ~FairScheduler() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    progress_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  FairScheduler(const FairScheduler&) = delete;
  FairScheduler& operator=(const FairScheduler&) = delete;

  // A worker for an item made elsewhere (the first, loaded at start to find a broken model).
  void add_worker(std::unique_ptr<Item> item) {
    std::lock_guard lock(mutex_);
    ++workers_;
    threads_.emplace_back([this, item = std::move(item)]() mutable { serve(std::move(item)); });
  }

  // Starts making workers up to the limit in the background, so that the first jobs need not
  // wait for their loads.
  void fill() {
    std::lock_guard lock(mutex_);
    while (workers_ < limit_) start_loading_worker();
  }

  // Parts waiting for a worker, over all jobs.
  std::size_t queued_parts() {
    std::lock_guard lock(mutex_);
    return queued_parts_;
  }

  // The results in the order of `parts`. Blocks until every part is done, or the job is refused.
  std::expected<std::vector<Result>, Failure> run(std::vector<Part> parts) {
    if (parts.empty()) return std::vector<Result>{};
    Job job{std::move(parts)};
    job.results.resize(job.parts.size());
    std::unique_lock lock(mutex_);
    if (stopping_) return std::unexpected(Failure{JobFailure::stopping, "shutting down"});
    turns_.push_back(&job);
    queued_parts_ += job.parts.size();
    while (workers_ < limit_ && queued_parts_ > idle_ + loading_) start_loading_worker();
    work_ready_.notify_all();

    bool started = progress_.wait_for(lock, start_wait_, [&] { return job.next > 0 || stopping_ || workers_ == 0; });
    if (!started || job.next == 0) {
      withdraw(job);
      if (stopping_) return std::unexpected(Failure{JobFailure::stopping, "shutting down"});
      if (workers_ == 0) return std::unexpected(Failure{JobFailure::load_failed, load_error_});
      return std::unexpected(Failure{JobFailure::busy, "all " + std::to_string(limit_) + " in use, " +
                                                           std::to_string(queued_parts_) + " parts waiting"});
    }
    progress_.wait(
        lock, [&] { return job.finished == job.next && (job.next == job.parts.size() || job.failure || stopping_); });
    withdraw(job);
    if (job.failure) return std::unexpected(Failure{JobFailure::part_failed, *job.failure});
    if (job.next < job.parts.size()) return std::unexpected(Failure{JobFailure::stopping, "shutting down"});
    std::vector<Result> results;
    for (auto& result : job.results) results.push_back(std::move(*result));
    return results;
  }

 private:
  struct Job {
    std::vector<Part> parts;
    std::size_t next = 0;  // the first part no worker has taken
    std::size_t finished = 0;
    std::vector<std::optional<Result>> results{};
    std::optional<std::string> failure{};
  };

  // Takes the job's untaken parts off the turns.
  void withdraw(Job& job) {
    if (std::erase(turns_, &job) > 0) queued_parts_ -= job.parts.size() - job.next;
  }

  void start_loading_worker() {
    ++workers_;
    ++loading_;
    threads_.emplace_back([this] { serve(nullptr); });
  }

  void serve(std::unique_ptr<Item> item) {
    if (!item) {
      auto loaded = load_();
      std::lock_guard lock(mutex_);
      --loading_;
      if (!loaded) {
        --workers_;
        load_error_ = loaded.error();
        progress_.notify_all();
        return;
      }
      item = std::move(*loaded);
    }
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_ready_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
      --idle_;
      if (stopping_) return;
      Job& job = *turns_.front();
      turns_.pop_front();
      auto index = job.next++;
      if (job.next < job.parts.size()) turns_.push_back(&job);
      --queued_parts_;
      progress_.notify_all();
      lock.unlock();
      auto result = work_(*item, job.parts[index]);
      lock.lock();
      if (result) {
        job.results[index] = std::move(*result);
      } else if (!job.failure) {
        job.failure = result.error();
      }
      ++job.finished;
      progress_.notify_all();
    }
  }

  Load load_;
  Work work_;
  std::size_t limit_;
  std::chrono::milliseconds start_wait_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // parts were queued, or the scheduler stops
  std::condition_variable progress_;    // a part was taken or finished, or a worker failed to load
  std::deque<Job*> turns_;              // the jobs with untaken parts, the next to serve in front
  std::size_t queued_parts_ = 0;
  std::size_t workers_ = 0;  // loading or serving
  std::size_t loading_ = 0;
  std::size_t idle_ = 0;
  std::string load_error_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmere::backend
