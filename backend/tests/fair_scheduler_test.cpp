#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fair_scheduler.hpp"
#include "support/eventually.hpp"

namespace quillmere::backend {
namespace {

using namespace std::chrono_literals;

struct Item {
  int number;
};

// A part names its job and its place; the work records the order parts were taken in.
struct Part {
  char job;
  int index;
};

using Scheduler = FairScheduler<Item, Part, std::string>;

class FairSchedulerTest : public ::testing::Test {
 protected:
  Scheduler scheduler(std::size_t limit, AdmissionLimits limits = {}) {
    return Scheduler(
        [this]() -> std::expected<std::unique_ptr<Item>, std::string> {
          if (fail_loads_) return std::unexpected("cannot load");
          return std::make_unique<Item>(Item{++loaded_});
        },
        [this](Item&, const Part& part) -> std::expected<std::string, std::string> {
          auto name = part.job + std::to_string(part.index);
          {
            std::lock_guard lock(mutex_);
            taken_.push_back(name);
            max_active_ = std::max(max_active_, ++active_);
          }
          if (part.index == hold_index_ && part.job == hold_job_) release_.get_future().wait();
          std::this_thread::sleep_for(std::chrono::milliseconds(part.index % 3));
          std::lock_guard lock(mutex_);
          --active_;
          if (part.index == failing_index_) return std::unexpected("cannot decode " + name);
          return name;
        },
        limit, limits);
  }

  static std::vector<Part> parts(char job, int count) {
    std::vector<Part> out;
    for (int i = 0; i < count; ++i) out.push_back({job, i});
    return out;
  }

  // A job of `count` parts named `job`, of client `client`, one unit of weight a part.
  static auto run(Scheduler& scheduler, char job, int count, std::string client = "") {
    if (client.empty()) client = std::string(1, job);
    return scheduler.run(parts(job, count), client, static_cast<std::size_t>(count));
  }

  static void wait_for_queued(Scheduler& scheduler, std::size_t count) {
    while (scheduler.queued_parts() != count) std::this_thread::sleep_for(1ms);
  }

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

  std::atomic<int> loaded_ = 0;
  bool fail_loads_ = false;
  char hold_job_ = 0;  // the work on this part waits for `release_`
  int hold_index_ = -1;
  int failing_index_ = -1;
  std::promise<void> release_;
  std::mutex mutex_;
  std::vector<std::string> taken_;
  int active_ = 0;
  int max_active_ = 0;
};

TEST_F(FairSchedulerTest, ResultsComeInTheOrderOfThePartsOnWorkersMadeUpToTheLimit) {
  auto jobs = scheduler(3);
  auto results = run(jobs, 'a', 12);
  ASSERT_TRUE(results);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.push_back("a" + std::to_string(i));
  EXPECT_EQ(*results, expected);
  EXPECT_LE(loaded_, 3);
  EXPECT_LE(max_active_, 3);
  auto one = run(jobs, 'b', 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<std::string>{"b0"});
  EXPECT_LE(loaded_, 3) << "workers made for the first job serve the next";
}

TEST_F(FairSchedulerTest, FillMakesEveryWorkerBeforeAnyJob) {
  auto jobs = scheduler(3);
  jobs.add_worker(std::make_unique<Item>(Item{0}));
  jobs.fill();
  EXPECT_TRUE(test::eventually([&] { return loaded_ == 2; })) << "the workers up to the limit were not made";
  ASSERT_TRUE(run(jobs, 'a', 6));
  EXPECT_EQ(loaded_, 2) << "a worker was made beyond the limit";
}

TEST_F(FairSchedulerTest, AShortJobWaitsForTheNextPartHoweverLongItTakes) {
  auto jobs = scheduler(1);
  jobs.add_worker(std::make_unique<Item>(Item{0}));
  hold_job_ = 'a';
  hold_index_ = 0;
  auto long_job = std::async(std::launch::async, [&] { return run(jobs, 'a', 4); });
  wait_for_queued(jobs, 3);
  auto short_job = std::async(std::launch::async, [&] { return run(jobs, 'b', 1); });
  wait_for_queued(jobs, 4);
  // Far longer than any wait the scheduler could have had in mind.
  EXPECT_EQ(short_job.wait_for(300ms), std::future_status::timeout) << "the short job ended while no worker was free";
  release_.set_value();
  auto answer = short_job.get();
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(long_job.get());
  EXPECT_EQ(taken(), (std::vector<std::string>{"a0", "b0", "a1", "a2", "a3"}))
      << "the short job waited for more than the part that held the worker";
  EXPECT_EQ(loaded_, 0);
}

TEST_F(FairSchedulerTest, ClientsTakeTurnsAndANewJobTakesItsClientsNextTurn) {
  auto jobs = scheduler(1);
  jobs.add_worker(std::make_unique<Item>(Item{0}));
  hold_job_ = 'a';
  hold_index_ = 0;
  // Client x: jobs a (3 parts) and b (2 parts), then c (1 part); client y: job d (3 parts).
  auto a = std::async(std::launch::async, [&] { return run(jobs, 'a', 3, "x"); });
  wait_for_queued(jobs, 2);
  auto b = std::async(std::launch::async, [&] { return run(jobs, 'b', 2, "x"); });
  wait_for_queued(jobs, 4);
  auto d = std::async(std::launch::async, [&] { return run(jobs, 'd', 3, "y"); });
  wait_for_queued(jobs, 7);
  auto c = std::async(std::launch::async, [&] { return run(jobs, 'c', 1, "x"); });
  wait_for_queued(jobs, 8);
  release_.set_value();
  for (auto* job : {&a, &b, &c, &d}) ASSERT_TRUE(job->get());
  EXPECT_EQ(taken(), (std::vector<std::string>{"a0", "d0", "c0", "d1", "b0", "d2", "a1", "b1", "a2"}))
      << "a client's parts went ahead of another's turn, or a new job waited behind its client's others";
}

TEST_F(FairSchedulerTest, JobsOverTheLimitsAreRefusedAtOnceAndLeaveNoTrace) {
  const AdmissionLimits limits{.jobs_per_client = 2, .weight_per_client = 6, .weight_in_all = 10};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> in_flight;  // client, parts: held until the end
    std::string client;
    int parts;
    std::optional<JobFailure> refusal;
  };
  const Case cases[] = {
      {"alone, longer than any limit", {}, "x", 20, std::nullopt},
      {"a second job within the client's limits", {{"x", 2}}, "x", 4, std::nullopt},
      {"a third job of the client", {{"x", 1}, {"x", 1}}, "x", 1, JobFailure::client_over_limit},
      {"the client's weight over its limit", {{"x", 3}}, "x", 4, JobFailure::client_over_limit},
      {"another client beside one at its limits", {{"x", 3}, {"x", 3}}, "y", 4, std::nullopt},
      {"all over their limit", {{"x", 3}, {"x", 3}, {"y", 3}}, "z", 2, JobFailure::full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto jobs = scheduler(1, limits);
    hold_job_ = 'h';
    hold_index_ = 0;
    release_ = std::promise<void>();
    taken_.clear();
    // The held job keeps the only worker, so the jobs in flight stay queued; it weighs nothing.
    auto holding = std::async(std::launch::async, [&] { return jobs.run(parts('h', 1), "holder", 0); });
    while (taken().empty()) std::this_thread::sleep_for(1ms);
    std::vector<std::future<std::expected<std::vector<std::string>, Scheduler::Failure>>> others;
    std::size_t queued = 0;
    for (const auto& [client, count] : c.in_flight) {
      others.push_back(std::async(std::launch::async, [&, client, count] { return run(jobs, 'o', count, client); }));
      wait_for_queued(jobs, queued += static_cast<std::size_t>(count));
    }
    if (c.refusal) {
      auto refused = run(jobs, 'r', c.parts, c.client);
      EXPECT_EQ(refused ? std::nullopt : std::optional(refused.error().kind), c.refusal);
      EXPECT_EQ(jobs.queued_parts(), queued) << "the refused job's parts stayed queued";
      release_.set_value();
    } else {
      auto admitted = std::async(std::launch::async, [&] { return run(jobs, 'r', c.parts, c.client); });
      wait_for_queued(jobs, queued + static_cast<std::size_t>(c.parts));
      release_.set_value();
      EXPECT_TRUE(admitted.get());
    }
    for (auto& other : others) EXPECT_TRUE(other.get());
    EXPECT_TRUE(holding.get());
    EXPECT_TRUE(run(jobs, 'n', 1, c.client)) << "a finished job still counted against the limits";
  }
}

TEST_F(FairSchedulerTest, AStopEndsTheJobsNotDoneByItsDeadlineAtOnce) {
  struct Case {
    const char* what;
    std::chrono::hours deadline;  // from now
    bool done;
  };
  const Case cases[] = {{"the deadline past", -1h, false}, {"the deadline to come", 1h, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto jobs = scheduler(1);
    jobs.add_worker(std::make_unique<Item>(Item{0}));
    hold_job_ = 'a';
    hold_index_ = 0;
    release_ = std::promise<void>();
    auto begun = std::async(std::launch::async, [&] { return run(jobs, 'a', 1); });
    while (taken().empty()) std::this_thread::sleep_for(1ms);
    auto queued = std::async(std::launch::async, [&] { return run(jobs, 'b', 2); });
    wait_for_queued(jobs, 2);
    jobs.finish_by(std::chrono::steady_clock::now() + c.deadline);
    const auto expected = c.done ? std::nullopt : std::optional(JobFailure::stopping);
    auto kind = [](const auto& answer) { return answer ? std::nullopt : std::optional(answer.error().kind); };
    // Past the deadline the job whose part is being worked on is answered without waiting for it.
    if (!c.done) {
      EXPECT_EQ(kind(begun.get()), expected);
    }
    release_.set_value();
    if (c.done) {
      EXPECT_EQ(kind(begun.get()), expected);
    }
    EXPECT_EQ(kind(queued.get()), expected);
    EXPECT_EQ(kind(run(jobs, 'c', 1)), expected) << "a job was let in after the deadline, or refused before it";
    std::lock_guard lock(mutex_);
    taken_.clear();
  }
}

TEST_F(FairSchedulerTest, AFailedLoadFailsTheJobAndFreesItsPlace) {
  auto jobs = scheduler(1);
  fail_loads_ = true;
  auto failed = run(jobs, 'a', 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, JobFailure::load_failed);
  EXPECT_EQ(failed.error().message, "cannot load");
  fail_loads_ = false;
  EXPECT_TRUE(run(jobs, 'b', 2)) << "the failed load still counted against the limit";
}

TEST_F(FairSchedulerTest, AFailedPartFailsItsJobOnly) {
  auto jobs = scheduler(2);
  failing_index_ = 2;
  auto failed = run(jobs, 'a', 4);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, JobFailure::part_failed);
  EXPECT_EQ(failed.error().message, "cannot decode a2");
  failing_index_ = -1;
  EXPECT_TRUE(run(jobs, 'b', 4));
}

TEST_F(FairSchedulerTest, NoPartsNeedNoWorker) {
  auto jobs = scheduler(1);
  auto results = jobs.run({}, "a", 0);
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_EQ(loaded_, 0);
}

}  // namespace
}  // namespace quillmere::backend
