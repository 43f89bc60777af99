/*
 * Exercises the task run-time: spawned tasks with a stop token, abort and join, stop-aware sleeps,
 * blocking jobs on a pool, delayed and repeating timed tasks, and one-shot channels. Results come
 * back as std::expected whose error is a text such as "task aborted" or "task failed: ...". The
 * tests order their threads with latches and promises, so most of them check a state that has been
 * reached rather than guess at timing. Several tests check that dropping a handle detaches the
 * task instead of aborting it, and that captured state lives exactly as long as whatever owns it.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/runtime.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// Long enough that a test only passes when the wait is cut short.
constexpr auto forever = std::chrono::hours(24);

TEST(RuntimeTask, JoinGivesTheBodysValueAndAbortAfterTheEndChangesNothing) {
  // The body may take a stop token or nothing at all; join gives its return value inside an
  // expected.
  auto task = spawn([](std::stop_token) { return 42; });
  auto value = task.join();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);
  EXPECT_TRUE(task.is_finished());
}

TEST(RuntimeTask, AbortAfterTheBodyReturnedKeepsItsValue) {
  auto task = spawn([] { return std::string("done"); });
  while (!task.is_finished()) std::this_thread::yield();
  task.abort();
  // An abort that comes after completion does not replace the stored value with the aborted error.
  EXPECT_EQ(task.join(), std::string("done"));
}

TEST(RuntimeTask, AbortWhileSleepingEndsTheSleepAndTheTask) {
  std::latch sleeping(1);
  std::promise<bool> slept_fully;
  auto task = spawn([&](std::stop_token stop) {
    // The latch makes sure the body is inside sleep_for before the abort, so the stop interrupts a
    // sleep rather than preventing one.
    sleeping.count_down();
    // sleep_for returns false when it is stopped early; if the abort failed to wake it, this
    // 24-hour sleep would hang the test.
    slept_fully.set_value(sleep_for(stop, forever));
    return 1;
  });
  sleeping.wait();
  EXPECT_FALSE(task.is_finished());
  task.abort();
  EXPECT_EQ(task.join(), std::unexpected(std::string("task aborted")));
  EXPECT_FALSE(slept_fully.get_future().get());
}

TEST(RuntimeTask, AbortedTaskAwaitingAnotherEndsAndTheOtherRunsOn) {
  std::latch release_inner(1);
  // This task takes no stop token and can only end once release_inner counts down.
  auto inner = spawn([&] {
    release_inner.wait();
    return 5;
  });
  std::latch joining(1);
  auto outer = spawn([&](std::stop_token stop) {
    joining.count_down();
    // Joining with a stop token lets the waiting outer task give up when it is aborted.
    return inner.join(stop);
  });
  joining.wait();
  outer.abort();
  EXPECT_EQ(outer.join(), std::unexpected(std::string("task aborted")));
  // Aborting the waiter does not pass the stop on to the task it was waiting on.
  EXPECT_FALSE(inner.is_finished());
  release_inner.count_down();
  EXPECT_EQ(inner.join(), 5);
}

TEST(RuntimeTask, SleepRunsToItsEndWhenNotStopped) {
  // A default stop token can never be stopped, so the 1 ms sleep runs out and returns true.
  EXPECT_TRUE(sleep_for(std::stop_token{}, 1ms));
  std::stop_source already;
  already.request_stop();
  // A stop requested before the call makes sleep_for return false at once instead of sleeping.
  EXPECT_FALSE(sleep_for(already.get_token(), forever));
}

TEST(RuntimeTask, DroppedHandleLeavesTheTaskRunning) {
  // The task owns the promise: nothing here may die while the detached task still uses it.
  std::latch go(1);
  std::promise<bool> sleep_uninterrupted;
  auto outcome = sleep_uninterrupted.get_future();
  {
    // The promise is moved into the body so the detached task owns it; only the latch is captured
    // by reference.
    auto task = spawn([&go, done = std::move(sleep_uninterrupted)](std::stop_token stop) mutable {
      go.wait();
      done.set_value(sleep_for(stop, 1ms));
    });
  }
  // The handle has already gone out of scope while the body still waits on go, so releasing it now
  // shows the task survived the drop.
  go.count_down();
  // true means the sleep was not stopped, so dropping the handle did not request a stop.
  EXPECT_TRUE(outcome.get());
}

TEST(RuntimeTask, ReplacingAStoredHandleLeavesTheOldTaskRunning) {
  std::latch go(1);
  std::promise<bool> old_sleep_uninterrupted;
  auto outcome = old_sleep_uninterrupted.get_future();
  // The slot holds at most one task handle; replace drops whatever handle it held before.
  AsyncMutex<std::optional<Task<>>> slot;
  slot.replace(spawn([&go, done = std::move(old_sleep_uninterrupted)](std::stop_token stop) mutable {
    go.wait();
    done.set_value(sleep_for(stop, 1ms));
  }));
  slot.replace(spawn([] {}));  // the old handle is dropped here, without abort
  go.count_down();
  EXPECT_TRUE(outcome.get());
  // take empties the slot, so the second take below finds nothing.
  auto newer = slot.take();
  ASSERT_TRUE(newer.has_value());
  EXPECT_TRUE(newer->join().has_value());
  EXPECT_FALSE(slot.take().has_value());
}

TEST(RuntimeTask, BodyCapturesAreGoneOnceJoinReturns) {
  // Without a type argument make_oneshot gives a channel that carries no value, so send takes no
  // argument.
  auto [sender, receiver] = make_oneshot();
  auto task = spawn([receiver = std::move(receiver)] {});
  ASSERT_TRUE(task.join().has_value());
  // send fails once the receiver has been destroyed, which proves join released the body's
  // captures before it returned.
  EXPECT_FALSE(sender.send());
}

TEST(RuntimeFailure, AnExceptionIsReportedWithItsText) {
  struct Case {
    const char* name;
    std::function<int()> body;
    std::string expected;
  };
  const Case cases[] = {
      {"std exception", []() -> int { throw std::runtime_error("disk gone"); }, "task failed: disk gone"},
      {"logic error", []() -> int { throw std::out_of_range("index 7"); }, "task failed: index 7"},
      {"not a std exception", []() -> int { throw 7; }, "task failed: unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A std exception gives "task failed: " followed by its what() text, and anything else thrown
    // gives "unknown exception"; spawn plus join and blocking report the same text.
    EXPECT_EQ(spawn([body = c.body] { return body(); }).join(), std::unexpected(c.expected));
    EXPECT_EQ(blocking(std::stop_token{}, c.body), std::unexpected(c.expected));
  }
}

TEST(RuntimeBlocking, GivesTheJobsValue) {
  // blocking waits for the job's result; a void job gives an expected that holds no value.
  EXPECT_EQ(blocking(std::stop_token{}, [] { return 5; }), 5);
  auto unit = blocking(std::stop_token{}, [] {});
  EXPECT_TRUE(unit.has_value());
}

TEST(RuntimeBlocking, AbortWhileAwaitingAJobEndsTheTaskAndTheJobStillCompletes) {
  std::latch job_started(1);
  std::latch release_job(1);
  std::atomic<bool> side_effect{false};
  std::promise<void> job_done;
  auto job_end = job_done.get_future();
  // Lets the test see the outcome that blocking handed to the body after the abort.
  std::promise<std::expected<int, std::string>> awaited;

  auto task = spawn([&](std::stop_token stop) {
    // The job owns its promise: it outlives the task that gave up waiting for it.
    auto outcome = blocking(stop, [&, done = std::move(job_done)]() mutable {
      job_started.count_down();
      release_job.wait();
      side_effect = true;
      done.set_value();
      return 9;
    });
    awaited.set_value(outcome);
    // join still reports the abort even though the body goes on and returns 0 here.
    return outcome.value_or(0);
  });

  job_started.wait();
  task.abort();
  // The task ends while the job is still held back by release_job.
  EXPECT_EQ(task.join(), std::unexpected(std::string("task aborted")));
  EXPECT_EQ(awaited.get_future().get(), std::unexpected(std::string("task aborted")));
  // The job is still held back at release_job, so its side effect has not happened yet.
  EXPECT_FALSE(side_effect);

  release_job.count_down();
  // Waits for the job to finish on its own, after the task that awaited it has already ended.
  job_end.get();
  EXPECT_TRUE(side_effect);
}

TEST(RuntimeBlocking, JobsRunSideBySide) {
  // Each job waits for the other: a pool that ran them one after the other would hang here.
  std::latch both_running(2);
  auto first = spawn([&](std::stop_token stop) {
    return blocking(stop, [&] {
      // arrive_and_wait blocks until both jobs reach it, so the two must be running at the same
      // time.
      both_running.arrive_and_wait();
      return 1;
    });
  });
  // The second job is started from the test thread while the first task waits on its own job.
  auto second = blocking(std::stop_token{}, [&] {
    both_running.arrive_and_wait();
    return 2;
  });
  EXPECT_EQ(second, 2);
  auto first_result = first.join();
  ASSERT_TRUE(first_result.has_value());
  EXPECT_EQ(*first_result, 1);
}

// More tasks wait on jobs at once than the pool keeps workers, and each job waits for all the
// others: a pool that let a waiting task hold up the queue would hang here.
TEST(RuntimeBlocking, ManyTasksWaitingOnTheirJobsAtOnceAllGetThem) {
  constexpr int waiters = 16;
  std::latch all_jobs_running(waiters);
  std::vector<Task<std::expected<int, std::string>>> tasks;
  for (int i = 0; i < waiters; ++i) {
    tasks.push_back(spawn([&, i](std::stop_token stop) {
      return blocking(stop, [&, i] {
        // Each job blocks until all 16 have arrived.
        all_jobs_running.arrive_and_wait();
        return i;
      });
    }));
  }
  // Each task gives back its own index through blocking's result.
  for (int i = 0; i < waiters; ++i) EXPECT_EQ(tasks[static_cast<std::size_t>(i)].join(), i);
}

TEST(RuntimeBlocking, AStopThatFiredBeforehandReturnsAtOnceAndTheJobStillRuns) {
  std::stop_source stopped;
  stopped.request_stop();
  std::latch release_job(1);
  std::promise<void> job_done;
  auto job_end = job_done.get_future();
  // The job owns its promise because it keeps running after blocking has returned.
  auto outcome = blocking(stopped.get_token(), [&release_job, done = std::move(job_done)]() mutable {
    release_job.wait();
    done.set_value();
  });
  // blocking returns the aborted error without waiting for the job.
  EXPECT_EQ(outcome, std::unexpected(std::string("task aborted")));
  release_job.count_down();
  // The job still runs to its end once it is released.
  job_end.get();
}

// A job's own error passes unchanged; the run-time's texts go through the fold into the job's
// error type.
TEST(RuntimeResults, TheRunTimesFailuresAreFoldedIntoTheJobsOwnError) {
  using Result = std::expected<int, std::string>;
  // This is the fold: it takes a run-time failure text and builds the job's error from it.
  const auto in_context = [](std::string text) { return "lookup: " + text; };
  struct Case {
    const char* name;
    std::function<Result()> job;
    Result expected;
  };
  const Case cases[] = {
      {"value", [] { return Result(4); }, 4},
      {"the job's own error", [] { return Result(std::unexpected("not found")); }, std::unexpected("not found")},
      {"the job threw", []() -> Result { throw std::runtime_error("boom"); },
       std::unexpected("lookup: task failed: boom")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // blocking and join both take the fold as a further argument.
    EXPECT_EQ(blocking(std::stop_token{}, c.job, in_context), c.expected);
    EXPECT_EQ(spawn(c.job).join(std::stop_token{}, in_context), c.expected);
  }

  // Stopped before the job's end.
  auto release = std::make_shared<std::latch>(1);
  std::stop_source stopped;
  stopped.request_stop();
  // The latch is captured by shared pointer, so it stays alive for the job even after this test
  // ends.
  const auto held = [release] {
    release->wait();
    return Result(4);
  };
  // The stop fired before the call, so the aborted text goes through the fold at once.
  EXPECT_EQ(blocking(stopped.get_token(), held, in_context), std::unexpected("lookup: task aborted"));
  release->count_down();

  // An error type of its own is built from the text.
  struct Refusal {
    explicit Refusal(std::string why) : text(std::move(why)) {}
    std::string text;
  };
  // No fold is given here, and the thrown int is not a std exception.
  const auto refused = blocking(std::stop_token{}, []() -> std::expected<int, Refusal> { throw 3; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "task failed: unknown exception");
}

// Counts the process's threads by listing the entries of /proc/self/task, so this helper depends
// on Linux's proc filesystem.
std::size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(RuntimeTimer, ABodyRunsNoEarlierThanItsDelay) {
  const auto armed = std::chrono::steady_clock::now();
  // spawn_after runs the body once after the delay; the body returns the moment at which it ran.
  auto task = spawn_after(20ms, [] { return std::chrono::steady_clock::now(); });
  const auto ran = task.join();
  ASSERT_TRUE(ran.has_value());
  EXPECT_GE(*ran - armed, 20ms);
}

TEST(RuntimeTimer, AnAbortBeforeTheDueTimeEndsTheTaskAtOnceWithoutItsBody) {
  std::atomic<bool> ran{false};
  auto once = spawn_after(forever, [&] { ran = true; });
  // spawn_every takes a first delay and a period, and its body returns whether to keep ticking.
  auto ticking = spawn_every(forever, forever, [&] { return ran = true; });
  once.abort();
  ticking.abort();
  EXPECT_EQ(once.join(), std::unexpected(std::string(task_aborted_text)));
  EXPECT_EQ(ticking.join(), std::unexpected(std::string(task_aborted_text)));
  // Both tasks were aborted before their due time, so they end at once with the aborted error and
  // neither body ever runs.
  EXPECT_FALSE(ran);
}

TEST(RuntimeTimer, TicksGoOnUntilOneSaysStopOrThrows) {
  int ticks = 0;
  // With no first delay and a 1 ms period, the body runs until it returns false: on the fifth call
  // ++ticks gives 5, and 5 < 5 is false.
  auto counted = spawn_every(0ms, 1ms, [&] { return ++ticks < 5; });
  // A tick that says stop ends the task with a value, not an error.
  EXPECT_TRUE(counted.join().has_value());
  EXPECT_EQ(ticks, 5);

  auto failing = spawn_every(0ms, 1ms, []() -> bool { throw std::runtime_error("no tray"); });
  // A tick that throws ends the repetition with the failure text.
  EXPECT_EQ(failing.join(), std::unexpected(std::string("task failed: no tray")));
}

// A waiting timed task is a due time, not a sleeping thread.
TEST(RuntimeTimer, WaitingTimedTasksHoldNoThreads) {
  auto first = spawn_after(forever, [] {});  // the timer thread starts with the first one
  // The count is taken after the timer thread already exists, so only the 64 waiting tasks below
  // are measured.
  const auto before = thread_count();
  std::vector<Task<>> waiting;
  for (int i = 0; i < 32; ++i) {
    waiting.push_back(spawn_after(forever, [] {}));
    waiting.push_back(spawn_every(forever, forever, [] { return true; }));
  }
  // All 64 waiting tasks together add at most one thread.
  EXPECT_LE(thread_count(), before + 1);
  first.abort();
  for (auto& task : waiting) task.abort();
  // Aborted before their due time, every waiting task joins with an error.
  for (auto& task : waiting) EXPECT_FALSE(task.join().has_value());
}

TEST(RuntimeOneshot, RecvTellsValueClosedAndStoppedApart) {
  struct Case {
    const char* name;
    bool send;
    bool drop_sender;
    bool stop;
    RecvStatus expected;
  };
  const Case cases[] = {
      {"sent", true, false, false, RecvStatus::value},
      {"sent, then sender dropped", true, true, false, RecvStatus::value},
      {"sent and stopped: the value wins", true, false, true, RecvStatus::value},
      {"sender dropped unsent", false, true, false, RecvStatus::closed},
      {"sender dropped and stopped", false, true, true, RecvStatus::closed},
      {"stopped", false, false, true, RecvStatus::stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = make_oneshot<int>();
    // The sender is held in an optional so that a case can drop it with reset.
    std::optional<OneshotSender<int>> sender(std::move(channel.sender));
    if (c.send) {
      EXPECT_TRUE(sender->send(3));
    }
    if (c.drop_sender) sender.reset();
    std::stop_source source;
    if (c.stop) source.request_stop();
    // A sent value wins over both a dropped sender and a stop, and a dropped sender wins over a
    // stop.
    auto got = channel.receiver.recv(source.get_token());
    EXPECT_EQ(got.status, c.expected);
    // The value is present only when the status says a value arrived.
    EXPECT_EQ(got.value, c.expected == RecvStatus::value ? std::optional(3) : std::nullopt);
  }
}

TEST(RuntimeOneshot, DroppedSenderWakesAWaitingReceiver) {
  auto [sender, receiver] = make_oneshot();
  std::latch receiving(1);
  auto watcher = spawn([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
    receiving.count_down();
    return receiver.recv(stop).status;
  });
  receiving.wait();
  { auto dropped = std::move(sender); }
  // Moving the sender into the block-local above destroyed it, which wakes the waiting receiver
  // with closed.
  EXPECT_EQ(watcher.join(), RecvStatus::closed);
}

TEST(RuntimeOneshot, SentValueWakesAWaitingReceiver) {
  auto [sender, receiver] = make_oneshot<std::string>();
  std::latch receiving(1);
  auto watcher = spawn([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
    receiving.count_down();
    return receiver.recv(stop).value;
  });
  receiving.wait();
  // send returns true because the receiver is alive and nothing has been sent before.
  EXPECT_TRUE(sender.send("stop"));
  auto got = watcher.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::optional<std::string>("stop"));
}

TEST(RuntimeOneshot, AbortedWatcherSeesStopped) {
  auto [sender, receiver] = make_oneshot();
  std::latch receiving(1);
  std::promise<RecvStatus> seen;
  auto watcher = spawn([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
    receiving.count_down();
    seen.set_value(receiver.recv(stop).status);
  });
  receiving.wait();
  watcher.abort();
  EXPECT_EQ(watcher.join(), std::unexpected(std::string("task aborted")));
  // The aborted body still ran recv to its end and saw stopped rather than closed.
  EXPECT_EQ(seen.get_future().get(), RecvStatus::stopped);
}

TEST(RuntimeOneshot, SendFailsOnceTheReceiverIsGoneOrAfterTheFirstSend) {
  auto first = make_oneshot();
  EXPECT_TRUE(first.sender.send());
  // A second send on the same channel fails.
  EXPECT_FALSE(first.sender.send());
  EXPECT_TRUE(first.receiver.recv(std::stop_token{}).has_value());
  // Once the value has been taken, a further recv reports the channel as closed.
  EXPECT_TRUE(first.receiver.recv(std::stop_token{}).is_closed());

  auto second = make_oneshot();
  { auto gone = std::move(second.receiver); }
  // The receiver was destroyed in the block above, so send fails.
  EXPECT_FALSE(second.sender.send());
}

TEST(RuntimeOneshot, OverwritingAStoredSenderClosesItsChannel) {
  auto old_channel = make_oneshot();
  AsyncMutex<std::optional<OneshotSender<>>> slot;
  slot.replace(std::move(old_channel.sender));
  // Replacing the stored sender destroys the old one, and that closes its channel.
  slot.replace(make_oneshot().sender);
  EXPECT_TRUE(old_channel.receiver.recv(std::stop_token{}).is_closed());
}

TEST(RuntimeExit, ProcessExitsCleanlyWithTasksAndJobsStillRunning) {
  // The threadsafe style re-executes the test binary for the death test instead of forking a
  // process that already runs other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block leaves behind a sleeping task, a timer that never comes due, a ticking timer and a
  // job stuck on a latch, then calls exit; the process must still end with code 0.
  EXPECT_EXIT(
      {
        auto* never = new std::latch(1);  // outlives everything: the threads still wait on it
        auto* job_started = new std::latch(1);
        spawn([](std::stop_token stop) { sleep_for(stop, forever); });
        spawn_after(forever, [] {});
        spawn_every(0ms, 1ms, [] { return true; });
        spawn([never, job_started](std::stop_token stop) {
          // The job signals that it has started, then waits on a latch that is never counted down.
          return blocking(stop, [never, job_started] {
            job_started->count_down();
            never->wait();
          });
        });
        job_started->wait();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmere
