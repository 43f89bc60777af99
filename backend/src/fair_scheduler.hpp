#pragma once
// Runs the parts of many jobs on a few workers, each owning a costly item (a speech decoder)
// that is not safe to share. The clients with parts left take turns, one part each, and within a
// client its jobs do; a new job takes its client's next turn, and a client with no other job the
// next turn of all. So a client with many long jobs cannot hold every worker while another's
// short one waits, and a short job waits for the next part to finish, however long that takes on
// a busy machine. What is refused is refused at once,
// by the limits on what a client and all of them may have in flight. Workers are made up to a
// limit, all at once with `fill` or on demand, and again on demand after a load failed.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::backend {

// What a job may take up when it is let in. A job's weight is its own measure of its size (the
// samples of a recording); a job alone is let in whatever its weight, so that only the limit on
// the job's own size (an upload's) bounds it.
struct AdmissionLimits {
  std::size_t jobs_per_client = 8;
  std::size_t weight_per_client = std::numeric_limits<std::size_t>::max();
  std::size_t weight_in_all = std::numeric_limits<std::size_t>::max();
};

enum class JobFailure { client_over_limit, full, load_failed, part_failed, stopping };

template <class Item, class Part, class Result>
class FairScheduler {
 public:
  using Load = std::function<std::expected<std::unique_ptr<Item>, std::string>()>;
  using Work = std::function<std::expected<Result, std::string>(Item&, const Part&)>;

  struct Failure {
    JobFailure kind;
    std::string message;
  };

  FairScheduler(Load load, Work work, std::size_t workers, AdmissionLimits limits = {})
      : load_(std::move(load)), work_(std::move(work)), limit_(workers == 0 ? 1 : workers), admission_(limits) {}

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

  // For a stop: no part is taken, and no job let in, after `deadline`, and the jobs not done by
  // then end as stopping at once; a part being worked on is finished, its result dropped.
  void finish_by(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    if (deadline <= std::chrono::steady_clock::now()) {
      closed_ = true;
      return progress_.notify_all();
    }
    threads_.emplace_back([this, deadline] {
      std::unique_lock closing(mutex_);
      progress_.wait_until(closing, deadline, [this] { return stopping_; });
      closed_ = true;
      progress_.notify_all();
    });
  }

  // Parts waiting for a worker, over all jobs.
  std::size_t queued_parts() {
    std::lock_guard lock(mutex_);
    return queued_parts_;
  }

  // The results in the order of `parts`. Blocks until every part is done, or refuses the job at
  // once when `client`'s jobs or all of them are over their limits.
  std::expected<std::vector<Result>, Failure> run(std::vector<Part> parts, const std::string& client,
                                                  std::size_t weight) {
    if (parts.empty()) return std::vector<Result>{};
    std::unique_lock lock(mutex_);
    if (stopping_ || closed_) return std::unexpected(Failure{JobFailure::stopping, "shutting down"});
    if (auto refusal = refusal_for(client, weight)) return std::unexpected(std::move(*refusal));
    auto [entry, added] = clients_.try_emplace(client);
    Client& owner = entry->second;
    // Shared with the workers, which may still be on a part of it when a stop has answered it.
    auto shared = std::make_shared<Job>(std::move(parts), &owner);
    Job& job = *shared;
    job.results.resize(job.parts.size());
    ++owner.jobs;
    owner.weight += weight;
    weight_in_all_ += weight;
    // A client or job with nothing else waiting gets the next turn; the turns go round from there.
    if (owner.turns.empty()) turns_.push_front(&owner);
    owner.turns.push_front(shared);
    queued_parts_ += job.parts.size();
    while (workers_ < limit_ && queued_parts_ > idle_ + loading_) start_loading_worker();
    work_ready_.notify_all();

    progress_.wait(lock, [&] {
      bool taking = job.next < job.parts.size() && !job.failure && !stopping_ && workers_ > 0;
      return closed_ || (!taking && job.finished == job.next);
    });
    withdraw(job);
    owner.weight -= weight;
    weight_in_all_ -= weight;
    if (--owner.jobs == 0) clients_.erase(entry);
    if (job.failure) return std::unexpected(Failure{JobFailure::part_failed, *job.failure});
    if (job.next == 0 && workers_ == 0) return std::unexpected(Failure{JobFailure::load_failed, load_error_});
    if (job.finished < job.parts.size()) return std::unexpected(Failure{JobFailure::stopping, "shutting down"});
    std::vector<Result> results;
    for (auto& result : job.results) results.push_back(std::move(*result));
    return results;
  }

 private:
  struct Job;

  struct Client {
    std::deque<std::shared_ptr<Job>> turns;  // its jobs with untaken parts, the next to serve in front
    std::size_t jobs = 0;
    std::size_t weight = 0;
  };

  struct Job {
    std::vector<Part> parts;
    Client* client;
    std::size_t next = 0;  // the first part no worker has taken
    std::size_t finished = 0;
    std::vector<std::optional<Result>> results{};
    std::optional<std::string> failure{};
  };

  std::optional<Failure> refusal_for(const std::string& client, std::size_t weight) const {
    auto found = clients_.find(client);
    if (found != clients_.end()) {
      const Client& known = found->second;
      if (known.jobs >= admission_.jobs_per_client) {
        return Failure{JobFailure::client_over_limit,
                       std::to_string(known.jobs) + " requests of this client are in flight already"};
      }
      if (weight > admission_.weight_per_client - std::min(known.weight, admission_.weight_per_client)) {
        return Failure{JobFailure::client_over_limit, "this client's requests in flight are as long as one may send"};
      }
    }
    if (weight_in_all_ > 0 && weight > admission_.weight_in_all - std::min(weight_in_all_, admission_.weight_in_all)) {
      return Failure{JobFailure::full, "the requests in flight are as long as the service takes"};
    }
    return std::nullopt;
  }

  // Takes the job's untaken parts off the turns.
  void withdraw(Job& job) {
    Client& owner = *job.client;
    if (std::erase_if(owner.turns, [&](const auto& queued) { return queued.get() == &job; }) == 0) return;
    queued_parts_ -= job.parts.size() - job.next;
    if (owner.turns.empty()) std::erase(turns_, &owner);
  }

  void start_loading_worker() {
    ++workers_;
    ++loading_;
    threads_.emplace_back([this] { serve(nullptr); });
  }

  // The next part in turn: the front client's front job's, both then going to the back.
  std::pair<std::shared_ptr<Job>, std::size_t> take_part() {
    Client& client = *turns_.front();
    turns_.pop_front();
    auto taken = std::move(client.turns.front());
    client.turns.pop_front();
    Job& job = *taken;
    auto index = job.next++;
    if (job.next < job.parts.size()) client.turns.push_back(taken);
    if (!client.turns.empty()) turns_.push_back(&client);
    --queued_parts_;
    return {std::move(taken), index};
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
      work_ready_.wait(lock, [&] { return stopping_ || (!closed_ && !turns_.empty()); });
      --idle_;
      if (stopping_) return;
      auto [job, index] = take_part();
      progress_.notify_all();
      lock.unlock();
      auto result = work_(*item, job->parts[index]);
      lock.lock();
      if (result) {
        job->results[index] = std::move(*result);
      } else if (!job->failure) {
        job->failure = result.error();
      }
      ++job->finished;
      progress_.notify_all();
    }
  }

  Load load_;
  Work work_;
  std::size_t limit_;
  AdmissionLimits admission_;
  std::mutex mutex_;
  std::condition_variable work_ready_;     // parts were queued, or the scheduler stops
  std::condition_variable progress_;       // a part was taken or finished, or a worker failed to load
  std::map<std::string, Client> clients_;  // those with jobs in flight
  std::deque<Client*> turns_;              // the clients with untaken parts, the next to serve in front
  std::size_t weight_in_all_ = 0;
  std::size_t queued_parts_ = 0;
  std::size_t workers_ = 0;  // loading or serving
  std::size_t loading_ = 0;
  std::size_t idle_ = 0;
  std::string load_error_;
  bool stopping_ = false;
  bool closing_ = false;  // finish_by was called
  bool closed_ = false;   // and its deadline has passed
  std::vector<std::thread> threads_;
};

}  // namespace quillmere::backend
