/*
 * Checks AppState, whose fields sit behind shared handles so that every copy of a state sees and
 * changes the same data. It covers the starting values and stop flags that are replaced for each
 * new recording. It also covers a recording task slot that replaces its task without stopping the
 * old one, and locks that turn a failing holder into a FatalError naming the field.
 */
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/state.hpp"

namespace quillmere {
namespace {

TEST(AppState, StartsIdleWithDefaultsAndNothingStored) {
  AppState state;
  EXPECT_EQ(state.get_recording_state(), RecordingState::idle());
  EXPECT_EQ(state.state_machine->current_state(), RecordingState::idle());
  EXPECT_EQ(state.get_settings(), AppSettings::defaults());
  EXPECT_EQ(state.get_active_app(), std::nullopt);
  EXPECT_EQ(state.get_recording_source(), std::nullopt);
  EXPECT_FALSE(state.take_recording_task().has_value());
  EXPECT_FALSE(state.get_stop_flag().stop_requested());
  EXPECT_FALSE(state.hotkeys_suspended->load());
  EXPECT_FALSE(state.ptt_held->load());
  // lock runs the callback under the lock and returns its result, here a copy of the optional
  // pending version.
  EXPECT_EQ(state.pending_update->lock([](const auto& version) { return version; }), std::nullopt);
}

// A new recording's flag is its own: a stop of the one before does not reach it, and every copy
// of the state sees the new one.
TEST(AppState, EachRecordingGetsAStopFlagOfItsOwn) {
  AppState state;
  AppState copy = state;
  auto first = state.new_stop_flag();
  // Trace: `first` is stopped, then `copy` makes `second`, which becomes the stored flag for both
  // copies. It starts clear, and stopping it shows through state.get_stop_flag().
  first.request_stop();
  auto second = copy.new_stop_flag();
  EXPECT_TRUE(first.stop_requested());
  EXPECT_FALSE(second.stop_requested());
  EXPECT_FALSE(state.get_stop_flag().stop_requested());
  second.request_stop();
  EXPECT_TRUE(state.get_stop_flag().stop_requested());
}

TEST(AppState, CopiesShareEveryField) {
  AppState state;
  AppState copy = state;
  copy.set_recording_state(RecordingState::error("x"));
  copy.set_active_app("Editor");
  copy.set_recording_source(RecordingSource::PushToTalk);
  copy.get_stop_flag().request_stop();
  EXPECT_EQ(state.get_recording_state(), RecordingState::error("x"));
  EXPECT_EQ(state.get_active_app(), "Editor");
  EXPECT_EQ(state.get_recording_source(), RecordingSource::PushToTalk);
  EXPECT_TRUE(state.get_stop_flag().stop_requested());
}

TEST(AppState, SetRecordingTaskOverAStoredOneLeavesTheOldTaskRunning) {
  AppState state;
  auto go = make_oneshot();
  auto outcome = make_oneshot<RecvStatus>();
  // The task blocks on the oneshot until a value arrives or its stop token fires, then reports
  // which of the two it saw through `outcome`.
  state.set_recording_task(spawn([receiver = std::move(go.receiver), report = std::move(outcome.sender)](
                                     std::stop_token stop) mutable { report.send(receiver.recv(stop).status); }));

  // Replacing the stored task must not request a stop on the first one.
  state.set_recording_task(spawn([] {}));
  go.sender.send();
  // Aborted, the old task would have seen its stop token fire instead of the value.
  EXPECT_EQ(outcome.receiver.recv(std::stop_token{}).value, RecvStatus::value);

  auto taken = state.take_recording_task();
  ASSERT_TRUE(taken.has_value());
  // The task taken is the second, empty one; joining it succeeds, and one take leaves the slot
  // empty.
  EXPECT_TRUE(taken->join().has_value());
  EXPECT_FALSE(state.take_recording_task().has_value());
}

TEST(AppState, BrokenLocksAreFatalWithTheFieldsText) {
  // Throwing inside the holder leaves that lock broken, and the exception itself passes out of
  // lock to the caller.
  const auto fail = [](auto&) { throw std::runtime_error("holder failed"); };
  struct Case {
    std::function<void(AppState&)> poison;
    std::function<void(AppState&)> use;
    const char* text;
  };
  const Case cases[] = {
      {[&](AppState& s) { (void)s.recording_state->lock(fail); },
       [](AppState& s) { s.set_recording_state(RecordingState::recording()); }, "recording_state mutex poisoned"},
      {[&](AppState& s) { (void)s.settings->lock(fail); }, [](AppState& s) { s.get_settings(); },
       "settings rwlock poisoned"},
      {[&](AppState& s) { (void)s.active_app_info->lock(fail); }, [](AppState& s) { s.get_active_app(); },
       "active_app_info mutex poisoned"},
      {[&](AppState& s) { (void)s.recording_source->lock(fail); }, [](AppState& s) { s.set_recording_source({}); },
       "recording_source mutex poisoned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AppState state;
    EXPECT_THROW(c.poison(state), std::runtime_error);
    try {
      c.use(state);
      // Reaching here means the use got through a broken lock without the fatal error; any other
      // exception type would escape the catch and fail the test.
      ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace quillmere
