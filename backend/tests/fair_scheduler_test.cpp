#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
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
  Scheduler scheduler(std::size_t limit, std::chrono::milliseconds wait) {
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
        limit, wait);
  }

  static std::vector<Part> parts(char job, int count) {
    std::vector<Part> out;
    for (int i = 0; i < count; ++i) out.push_back({job, i});
    return out;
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
  auto jobs = scheduler(3, 1s);
  auto results = jobs.run(parts('a', 12));
  ASSERT_TRUE(results);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.push_back("a" + std::to_string(i));
  EXPECT_EQ(*results, expected);
  EXPECT_LE(loaded_, 3);
  EXPECT_LE(max_active_, 3);
  auto one = jobs.run(parts('b', 1));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<std::string>{"b0"});
  EXPECT_LE(loaded_, 3) << "workers made for the first job serve the next";
}

TEST_F(FairSchedulerTest, FillMakesEveryWorkerBeforeAnyJob) {
  auto jobs = scheduler(3, 1s);
  jobs.add_worker(std::make_unique<Item>(Item{0}));
  jobs.fill();
  EXPECT_TRUE(test::eventually([&] { return loaded_ == 2; })) << "the workers up to the limit were not made";
  ASSERT_TRUE(jobs.run(parts('a', 6)));
  EXPECT_EQ(loaded_, 2) << "a worker was made beyond the limit";
}

TEST_F(FairSchedulerTest, JobsTakeTurnsOnePartEach) {
  auto jobs = scheduler(1, 5s);
  jobs.add_worker(std::make_unique<Item>(Item{0}));
  hold_job_ = 'a';
  hold_index_ = 0;
  auto long_job = std::async(std::launch::async, [&] { return jobs.run(parts('a', 5)); });
  wait_for_queued(jobs, 4);
  auto short_job = std::async(std::launch::async, [&] { return jobs.run(parts('b', 1)); });
  wait_for_queued(jobs, 5);
  release_.set_value();
  ASSERT_TRUE(short_job.get());
  ASSERT_TRUE(long_job.get());
  EXPECT_EQ(taken(), (std::vector<std::string>{"a0", "a1", "b0", "a2", "a3", "a4"}))
      << "the short job waited for more than one part of the long one";
  EXPECT_EQ(loaded_, 0);
}

TEST_F(FairSchedulerTest, AJobNoneOfWhosePartsStartsWithinTheWaitIsTurnedAway) {
  auto jobs = scheduler(1, 200ms);
  hold_job_ = 'a';
  hold_index_ = 0;
  auto holding = std::async(std::launch::async, [&] { return jobs.run(parts('a', 1)); });
  while (taken().empty()) std::this_thread::sleep_for(1ms);
  auto started = std::chrono::steady_clock::now();
  auto turned_away = jobs.run(parts('b', 3));
  ASSERT_FALSE(turned_away);
  EXPECT_EQ(turned_away.error().kind, JobFailure::busy);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(jobs.queued_parts(), 0u) << "the refused job's parts stayed queued";
  release_.set_value();
  ASSERT_TRUE(holding.get());
  EXPECT_TRUE(jobs.run(parts('c', 1)));
  EXPECT_EQ(taken(), (std::vector<std::string>{"a0", "c0"})) << "a part of the refused job was run";
}

TEST_F(FairSchedulerTest, AFailedLoadFailsTheJobAndFreesItsPlace) {
  auto jobs = scheduler(1, 1s);
  fail_loads_ = true;
  auto failed = jobs.run(parts('a', 2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, JobFailure::load_failed);
  EXPECT_EQ(failed.error().message, "cannot load");
  fail_loads_ = false;
  EXPECT_TRUE(jobs.run(parts('b', 2))) << "the failed load still counted against the limit";
}

TEST_F(FairSchedulerTest, AFailedPartFailsItsJobOnly) {
  auto jobs = scheduler(2, 1s);
  failing_index_ = 2;
  auto failed = jobs.run(parts('a', 4));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, JobFailure::part_failed);
  EXPECT_EQ(failed.error().message, "cannot decode a2");
  failing_index_ = -1;
  EXPECT_TRUE(jobs.run(parts('b', 4)));
}

TEST_F(FairSchedulerTest, NoPartsNeedNoWorker) {
  auto jobs = scheduler(1, 1s);
  auto results = jobs.run({});
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_EQ(loaded_, 0);
}

}  // namespace
}  // namespace quillmere::backend
