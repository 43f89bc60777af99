// Flows that meet other flows: forced resets, aborts, starts close together, push-to-talk beside
// the toggle, and the refused microphone.

#include <future>

#include <gtest/gtest.h>

#include "hotkey/hotkey.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "support/flow_support.hpp"

namespace quillmere::test {
namespace {

using namespace state_machine;

// An Http whose answers the test hands out one by one; a waiting request ends when the caller
// stops it.
class GatedHttp final : public Http {
 public:
  HttpResult send(const HttpRequest&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    const bool answered = changed_.wait(lock, stop, [&] { return !replies_.empty(); });
    if (!answered) {
      ++aborted_;
      changed_.notify_all();
      return std::unexpected(HttpError{HttpErrorKind::aborted, "request aborted"});
    }
    auto reply = replies_.front();
    replies_.erase(replies_.begin());
    return reply;
  }

  void answer(HttpResponse response) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(response));
    changed_.notify_all();
  }
  bool wait_for_arrivals(int count) {
    return wait([&] { return arrived_ >= count; });
  }
  bool wait_for_aborts(int count) {
    return wait([&] { return aborted_ >= count; });
  }

 private:
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, done);
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<HttpResponse> replies_;
  int arrived_ = 0;
  int aborted_ = 0;
};

// A System whose permission check waits until the test lets it answer.
class GatedSystem final : public FakeSystem {
 public:
  std::expected<void, std::string> microphone_access() override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return {};
  }

  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

const std::string error_title = "Quillmere — Error";

class FlowForcedReset : public EngineTest {
 protected:
  FakeApp& app_with_gated_backend() {
    auto& app = make_app(float_microphone(16000, 1, 60.0, 60.0));
    app.app->services.http = http_;
    return app;
  }
  // Records until the backend has the request, the state then Transcribing.
  void record_and_send(FakeApp& app) {
    toggle_recording(app.handle);
    ASSERT_TRUE(app.audio->wait_for_frames(16000 * 2, 5s));
    toggle_recording(app.handle);
    ASSERT_TRUE(http_->wait_for_arrivals(++sent_));
  }

  // Silence: every dictation ends in an error, followed by the reset `reset_delay` later. Long
  // enough for the test's steps in between.
  FakeApp& app_with_silent_microphone() {
    auto& app = make_app(float_microphone(16000, 1, 0.0, 0.0));
    app.state().error_reset_delay = reset_delay;
    return app;
  }

  static constexpr auto reset_delay = 1s;
  std::shared_ptr<GatedHttp> http_ = std::make_shared<GatedHttp>();
  int sent_ = 0;
};

TEST_F(FlowForcedReset, ToggleWhileTranscribingResetsAndTheTextStillArrives) {
  auto& app = app_with_gated_backend();
  record_and_send(app);
  toggle_recording(app.handle);
  EXPECT_TRUE(process_logs.has("warning: force-resetting stuck state to Idle"));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::idle());

  http_->answer({200, R"({"text": "late text"})"});
  ASSERT_TRUE(eventually([&] { return !payloads(*app.framework, "transcription-complete").empty(); }));
  EXPECT_EQ(app.clipboard->content().text, "late text");
  // The pipeline shows its final Idle after the event.
  const auto expected = std::vector{recording_json, transcribing_json, idle_json, idle_json};
  EXPECT_TRUE(eventually([&] { return shown_states(*app.framework) == expected; }));
  EXPECT_EQ(shown_states(*app.framework), expected);
}

TEST_F(FlowForcedReset, ANewStartAbortsTheTranscriptionInFlightAtOnce) {
  auto& app = app_with_gated_backend();
  record_and_send(app);
  toggle_recording(app.handle);  // forced to Idle
  toggle_recording(app.handle);  // a new recording
  ASSERT_TRUE(http_->wait_for_aborts(1));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::recording());
  cancel_recording(app.handle);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(payloads(*app.framework, "transcription-complete").empty());
  EXPECT_TRUE(app.notifier->posted().empty());
}

TEST_F(FlowForcedReset, ResetAfterAnErrorStillComesForTheForcedIdle) {
  auto& app = app_with_silent_microphone();
  toggle_recording(app.handle);
  ASSERT_TRUE(app.audio->wait_for_frames(16000 * 2, 5s));
  toggle_recording(app.handle);
  ASSERT_TRUE(eventually([&] { return app.state().get_recording_state().kind() == RecordingState::Kind::Error; }));
  toggle_recording(app.handle);
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::idle());
  EXPECT_TRUE(process_logs.wait_for("info: resetting to idle", 5s, 2));
}

TEST_F(FlowForcedReset, TheResetAfterAnErrorLeavesANewerRecordingAlone) {
  auto& app = app_with_silent_microphone();
  toggle_recording(app.handle);
  ASSERT_TRUE(app.audio->wait_for_frames(16000 * 2, 5s));
  toggle_recording(app.handle);
  ASSERT_TRUE(eventually([&] { return app.state().get_recording_state().kind() == RecordingState::Kind::Error; }));
  const auto error_at = std::chrono::steady_clock::now();
  toggle_recording(app.handle);  // forced to Idle
  toggle_recording(app.handle);  // recording again
  std::this_thread::sleep_until(error_at + reset_delay + 500ms);
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::recording());
  EXPECT_TRUE(app.shortcuts->is_registered(*parse_accelerator("Escape")));
  EXPECT_EQ(process_logs.count("info: resetting to idle"), 1u);
  cancel_recording(app.handle);
}

// A failure that lands after a forced reset: it is still told, the state stays Idle, and the timed
// reset still comes.
TEST_F(FlowForcedReset, AnErrorWhileIdleIsNotifiedAndLeavesTheStateIdle) {
  auto& app = make_app(float_microphone(16000, 1, 1.0, 1.0));
  app.state().error_reset_delay = reset_delay;
  process_logs.clear();
  enter_error_state(app.handle, app.state(), "late failure");
  EXPECT_EQ(app.notifier->posted(), (std::vector<FakeNotifier::Posted>{{error_title, "late failure", ""}}));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::idle());
  EXPECT_EQ(shown_states(*app.framework), std::vector{idle_json});
  EXPECT_TRUE(process_logs.wait_for("info: resetting to idle", 5s));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::idle());
}

class FlowStarts : public EngineTest {};

TEST_F(FlowStarts, TwoStartsCloseTogetherMakeOneRecording) {
  auto& app = make_app(float_microphone(16000, 1, 10.0, 10.0));
  auto system = std::make_shared<GatedSystem>();
  app.app->services.system = system;
  auto first = std::async(std::launch::async, [&] { return start_recording_flow(app.handle); });
  auto second = std::async(std::launch::async, [&] { return start_recording_flow(app.handle); });
  ASSERT_TRUE(system->wait_for_waiting(2));
  system->open();
  const auto results = std::vector{first.get(), second.get()};

  EXPECT_EQ(std::ranges::count(results, std::expected<void, std::string>{}), 1);
  EXPECT_EQ(std::ranges::count(results,
                               std::expected<void, std::string>(std::unexpected("Already recording or transcribing"))),
            1);
  EXPECT_EQ(shown_states(*app.framework), std::vector{recording_json});
  EXPECT_TRUE(eventually([&] { return app.audio->counters().streams_built == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app.audio->counters().streams_built, 1);
  cancel_recording(app.handle);
}

// The cancelled capture and its level emitter may not have seen their stop flag yet: a start
// right after the cancel must not clear that flag before they have seen it.
TEST_F(FlowStarts, AStartRightAfterACancelLeavesOneCaptureAndOneLevelEmitter) {
  auto& app = make_app(float_microphone(16000, 1, 30.0, 30.0));
  ASSERT_TRUE(start_recording_flow(app.handle));
  ASSERT_TRUE(app.audio->wait_for_frames(8000, 5s));
  cancel_recording(app.handle);
  ASSERT_TRUE(start_recording_flow(app.handle));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.audio->counters().streams_playing, 1);
  EXPECT_EQ(app.audio->counters().streams_built, 2);

  const auto before = payloads(*app.framework, "audio-level").size();
  std::this_thread::sleep_for(1s);
  const auto levels = payloads(*app.framework, "audio-level").size() - before;
  // One emitter every 50 ms gives about 20; two would give about 40, a slower one far fewer.
  EXPECT_GE(levels, 12u);
  EXPECT_LE(levels, 28u);
  cancel_recording(app.handle);
}

TEST_F(FlowStarts, TheLoserOfTwoStartsLeavesTheWinnersSource) {
  auto& app = make_app(float_microphone(16000, 1, 10.0, 10.0));
  auto system = std::make_shared<GatedSystem>();
  app.app->services.system = system;
  auto by_toggle = std::async(std::launch::async, [&] { toggle_recording(app.handle); });
  auto by_key = std::async(std::launch::async, [&] { ptt_start(app.handle); });
  ASSERT_TRUE(system->wait_for_waiting(2));
  system->open();
  by_toggle.get();
  by_key.get();

  const bool toggle_lost = process_logs.has("error: start_recording_flow failed: Already recording or transcribing");
  EXPECT_NE(toggle_lost, process_logs.has("error: ptt_start failed: Already recording or transcribing"));
  EXPECT_EQ(app.state().get_recording_source(), toggle_lost ? RecordingSource::PushToTalk : RecordingSource::Toggle);
  cancel_recording(app.handle);
}

TEST_F(FlowStarts, StartAndStopOutOfTurnFail) {
  auto& app = make_app(float_microphone(16000, 1, 10.0, 10.0));
  EXPECT_EQ(stop_recording_flow(app.handle).error(), "Not currently recording");
  ASSERT_TRUE(start_recording_flow(app.handle));
  EXPECT_EQ(start_recording_flow(app.handle).error(), "Already recording or transcribing");
  EXPECT_EQ(shown_states(*app.framework), std::vector{recording_json});
  cancel_recording(app.handle);
  cancel_recording(app.handle);
  EXPECT_TRUE(process_logs.has("warning: cancel_recording: not recording, ignoring"));
}

TEST_F(FlowStarts, ARefusedMicrophoneNotifiesAndTheStateStaysIdle) {
  const std::string denied =
      "Cannot use the microphone: no audio server. Check that the desktop's sound service (PipeWire or "
      "PulseAudio) runs and that a microphone is connected.";
  auto& app = make_app();
  app.system->microphone = std::unexpected("no audio server");
  toggle_recording(app.handle);
  ptt_start(app.handle);
  EXPECT_EQ(app.notifier->posted(),
            (std::vector<FakeNotifier::Posted>{{error_title, denied, ""}, {error_title, denied, ""}}));
  EXPECT_TRUE(process_logs.has("error: start_recording_flow failed: " + denied));
  EXPECT_TRUE(process_logs.has("error: ptt_start failed: " + denied));
  EXPECT_TRUE(shown_states(*app.framework).empty());
  EXPECT_EQ(app.state().get_recording_source(), std::nullopt);
  EXPECT_EQ(start_recording_flow(app.handle).error(), denied);
}

TEST_F(FlowStarts, TheCancelKeyFollowsTheSetting) {
  auto settings = AppSettings::defaults();
  settings.cancel_hotkey = "";
  auto& app = make_app(float_microphone(16000, 1, 10.0, 10.0), settings);
  ASSERT_TRUE(start_recording_flow(app.handle));
  cancel_recording(app.handle);
  EXPECT_TRUE(app.shortcuts->calls().empty());

  settings.cancel_hotkey = "Alt+C";
  auto& refused = make_app(float_microphone(16000, 1, 10.0, 10.0), settings);
  refused.shortcuts->refuse(*parse_accelerator("Alt+C"), "taken");
  ASSERT_TRUE(start_recording_flow(refused.handle));
  EXPECT_TRUE(process_logs.has("error: cancel hotkey registration failed: Failed to register cancel shortcut: taken"));
  EXPECT_EQ(refused.state().get_recording_state(), RecordingState::recording());
  cancel_recording(refused.handle);
}

// A tray through which a cancel arrives the moment Recording is first shown, before the start
// has returned.
class CancelOnRecordingTray final : public Tray {
 public:
  explicit CancelOnRecordingTray(FakeApp& app) : app_(app) {}

  // update_tray_state asks first, with the new state already in AppState.
  bool exists(std::string_view) const override {
    if (!cancelled_ && app_.state().get_recording_state() == RecordingState::recording()) {
      cancelled_ = true;
      cancel_recording(app_.handle);
    }
    return false;
  }
  std::expected<void, std::string> build(TrayOptions) override { return {}; }
  std::expected<void, std::string> set_icon(RgbaImage) override { return {}; }
  std::expected<void, std::string> set_icon_as_template(bool) override { return {}; }
  std::expected<void, std::string> set_tooltip(std::string) override { return {}; }
  std::expected<void, std::string> set_menu(std::optional<TrayMenu>) override { return {}; }

 private:
  FakeApp& app_;
  mutable bool cancelled_ = false;
};

TEST_F(FlowStarts, ACancelAsSoonAsRecordingShowsEndsTheCapture) {
  auto settings = AppSettings::defaults();
  settings.max_recording_duration_secs = 30;
  auto& app = make_app(float_microphone(16000, 1, 30.0, 30.0), settings);
  app.app->services.tray = std::make_shared<CancelOnRecordingTray>(app);

  ASSERT_TRUE(start_recording_flow(app.handle));
  EXPECT_TRUE(process_logs.has("info: recording cancelled"));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::idle());
  EXPECT_EQ(shown_states(*app.framework), (std::vector{recording_json, idle_json}));
  // The cancel found the recording task and its stop flag: nothing is left to run to the cap.
  EXPECT_EQ(app.state().take_recording_task(), std::nullopt);
  EXPECT_TRUE(app.state().get_stop_flag().stop_requested());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.audio->counters().streams_built, 0) << "the aborted task opened the microphone";
  EXPECT_TRUE(app.shortcuts->registered().empty()) << "the cancel key outlived the recording";
}

class FlowPushToTalk : public EngineTest {};

TEST_F(FlowPushToTalk, ToggleAndPushToTalkLeaveEachOthersRecordingAlone) {
  auto& app = make_app(float_microphone(16000, 1, 10.0, 10.0));
  ptt_start(app.handle);
  ASSERT_EQ(app.state().get_recording_source(), RecordingSource::PushToTalk);
  toggle_recording(app.handle);
  EXPECT_TRUE(process_logs.has("warning: toggle_recording: PTT recording in progress, ignoring"));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::recording());
  ptt_stop(app.handle);  // too short: back to Idle
  ASSERT_TRUE(shows(*app.framework, idle_json));
  EXPECT_EQ(app.state().get_recording_source(), std::nullopt);

  toggle_recording(app.handle);
  ptt_stop(app.handle);
  EXPECT_TRUE(process_logs.has("warning: ptt_stop: recording not started by PTT, ignoring"));
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::recording());
  cancel_recording(app.handle);
  ptt_stop(app.handle);
  EXPECT_TRUE(process_logs.has("warning: ptt_stop: not recording, ignoring"));
  ptt_start(app.handle);
  EXPECT_EQ(app.state().get_recording_state(), RecordingState::recording());
  ptt_start(app.handle);
  EXPECT_TRUE(process_logs.has("warning: ptt_start: not idle, ignoring"));
  cancel_recording(app.handle);
  EXPECT_FALSE(app.state().ptt_held->load());
}

}  // namespace
}  // namespace quillmere::test
