/*
 * Tests that the update and recording commands answer the page through the command framework and
 * the flows they start. GatedUpdater holds its check on a condition variable, so a test can show
 * two things: call_command returns a future before the check ends, and the check runs off the
 * test's thread. The other tests use the CommandApp helper's fake updater and framework. They
 * compare the error texts the flows give, show that install runs before restart, and follow the
 * recording state and cancel hotkey through start and stop.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/command_app.hpp"
#include "support/flow_support.hpp"
#include "updater/updater_flow.hpp"

namespace quillmere {
namespace {

using nlohmann::json;

// An updater whose check waits until the test lets it answer, and tells which thread asked.
class GatedUpdater final : public Updater {
 public:
  std::expected<void, std::string> init() override { return {}; }
  // Records the calling thread, then blocks under mutex_ until open() sets open_. The predicate
  // form of wait covers spurious wakeups and covers open() running before the wait begins.
  UpdateCheckResult check() override {
    std::unique_lock lock(mutex_);
    checked_on_ = std::this_thread::get_id();
    opened_.wait(lock, [&] { return open_; });
    return UpdateRelease{"1.0.0", "notes"};
  }
  std::expected<void, std::string> download_and_install(const UpdateRelease&) override { return {}; }
  // Sets the flag under the lock but notifies after releasing it, so the woken check can take the
  // mutex at once.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  std::thread::id checked_on() const {
    std::lock_guard lock(mutex_);
    return checked_on_;
  }

 private:
  // Mutable so that the const checked_on() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  // Holds a default thread id, which names no thread, until check() runs.
  std::thread::id checked_on_;
};

TEST(TaskCommands, UpdateInfoIsAnsweredByATaskWhenTheCheckEnds) {
  auto updater = std::make_shared<GatedUpdater>();
  test::CommandApp app;
  app.app->services.updater = updater;
  auto answer = app.framework->call_command("check_for_update_info", json::object());
  // The call has returned while the check still waits: the page is answered later.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  updater->open();
  // The ten-second bound turns a task that never answers into a failure instead of a hang.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto info = answer.get();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(),
            R"({"current_version":")" QUILLMERE_VERSION R"(","latest_version":"1.0.0","update_available":true})");
  // The check ran on a thread other than the one that issued the command.
  EXPECT_NE(updater->checked_on(), std::this_thread::get_id());
}

TEST(TaskCommands, UpdateCommandsRejectWithTheFlowsTexts) {
  test::CommandApp app;
  // No release has been answered yet, so install has nothing to install.
  EXPECT_EQ(app.call("install_update"), CommandResult(std::unexpected(std::string("No update available"))));
  app.updater->answer(std::unexpected(UpdateCheckError{"connection refused"}));
  EXPECT_EQ(app.call("check_for_update_info"),
            CommandResult(std::unexpected(std::string("update check failed: connection refused"))));
  app.updater->fail_init("no endpoint");
  EXPECT_EQ(app.call("install_update"),
            CommandResult(std::unexpected(std::string("updater init failed: no endpoint"))));
  // None of these refusals reaches the restart step.
  EXPECT_EQ(app.framework->restarts(), 0);
}

TEST(TaskCommands, InstallUpdateRestartsIntoTheRelease) {
  test::CommandApp app;
  app.updater->answer(UpdateRelease{"1.0.0", "notes"});
  app.framework->set_restart_error("cannot start the new program");
  // The install ran once before the restart failed, and the restart's error text becomes the
  // command's answer.
  EXPECT_EQ(app.call("install_update"), CommandResult(std::unexpected(std::string("cannot start the new program"))));
  EXPECT_EQ(app.updater->installs().size(), 1u);
  EXPECT_EQ(app.framework->restarts(), 1);
}

TEST(TaskCommands, RecordingCommandsAnswerWhenTheirFlowsEnd) {
  test::CommandApp app;
  EXPECT_EQ(app.call("start_recording"), CommandResult(nullptr));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::recording());
  EXPECT_TRUE(app.registered(AppSettings::defaults().cancel_hotkey));

  EXPECT_EQ(app.call("stop_recording"), CommandResult(nullptr));
  EXPECT_FALSE(app.registered(AppSettings::defaults().cancel_hotkey));
  // Nothing was captured: too short, back to idle without a message.
  EXPECT_TRUE(test::eventually([&] {
    // Polls until the state is idle and the recording task slot is either empty or holds a
    // finished task.
    return app.state().get_recording_state() == RecordingState::idle() &&
           !app.state().recording_task->with([](const auto& task) { return task.has_value() && !task->is_finished(); });
  }));
  EXPECT_TRUE(app.notifier->posted().empty());
}

TEST(TaskCommands, RecordingCommandsRejectWithTheFlowsTexts) {
  test::CommandApp app;
  EXPECT_EQ(app.call("stop_recording"), CommandResult(std::unexpected(std::string("Not currently recording"))));
  // Setting transcribing directly makes start refuse without any flow running.
  app.state().set_recording_state(RecordingState::transcribing());
  EXPECT_EQ(app.call("start_recording"),
            CommandResult(std::unexpected(std::string("Already recording or transcribing"))));
}

}  // namespace
}  // namespace quillmere
