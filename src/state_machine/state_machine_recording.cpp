#include "state_machine/state_machine_recording.hpp"

#include <chrono>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "platform/framework.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "state_machine/state_machine_pipeline.hpp"

namespace quillmere::state_machine {
namespace {

using namespace std::chrono_literals;

constexpr float min_duration_secs = 1.5f;

AudioRecorder recorder_for(const AppSettings& settings) {
  return AudioRecorder{
      .output_path = AudioRecorder::temp_path(),
      .max_duration_secs = settings.max_recording_duration_secs == 0 ? default_max_recording_duration_secs
                                                                     : settings.max_recording_duration_secs,
      .silence_ms = settings.auto_silence_duration_ms,
      .min_duration_secs = min_duration_secs,
      .auto_silence = settings.recording_mode == RecordingMode::AutoSilence,
  };
}

// What the finished capture leads to. Returns early, without the clean-up, when the task was
// aborted: a newer recording may own the state's task handle and sender by then.
void act_on_capture(const AppHandle& app, AppState& state,
                    const std::expected<std::expected<std::filesystem::path, AsrError>, std::string>& outcome,
                    std::stop_token stop) {
  if (!outcome) {
    spdlog::error("recording task panicked: {}", outcome.error());
    enter_error_state(app, state, "Recording task failed: " + outcome.error());
    return;
  }
  if (const auto& captured = *outcome; captured) {
    spdlog::info("audio captured: {}", captured->string());
    transition_to_transcribing(app, state);
    auto delivered = run_transcription_pipeline(app, state, *captured, stop);
    if (stop.stop_requested()) return;
    if (!delivered) {
      spdlog::error("transcription failed: {}", delivered.error());
      enter_error_state(app, state, delivered.error());
    }
  } else if (captured.error().kind() == AsrError::Kind::AudioTooShort) {
    spdlog::warn("audio too short, ignoring");
    transition_to_idle(app, state);
  } else {
    const auto text = to_string(captured.error());
    spdlog::error("recording error: {}", text);
    enter_error_state(app, state, text);
  }
}

template <class T>
void clear_unless_aborted(AsyncMutex<std::optional<T>>& field, const std::stop_token& stop) {
  // Dropped after the lock is released: closing a sender wakes its receiver.
  auto cleared = field.with([&](std::optional<T>& value) {
    return stop.stop_requested() ? std::optional<T>() : std::exchange(value, std::nullopt);
  });
}

}  // namespace

Task<> StopWatcher::spawn(std::stop_source stop_flag, OneshotReceiver<> receiver) {
  return quillmere::spawn(
      [stop_flag = std::move(stop_flag), receiver = std::move(receiver)](std::stop_token stop) mutable {
        // A signal and a dropped sender both mean stop; an abort of the watcher does not.
        if (!receiver.recv(stop).is_stopped()) stop_flag.request_stop();
      });
}

Task<> LevelEmitter::spawn(AppHandle app, std::stop_token stop_flag, std::shared_ptr<LevelCell> level) {
  return quillmere::spawn(
      [app = std::move(app), stop_flag = std::move(stop_flag), level = std::move(level)](std::stop_token stop) {
        while (!stop_flag.stop_requested()) {
          app.framework().emit("audio-level", level->load());
          if (!sleep_for(stop, 50ms)) return;
        }
      });
}

void run_recording_pipeline(AppHandle app, AppState state, std::stop_source stop_flag, OneshotReceiver<> stop_receiver,
                            std::stop_token stop) {
  auto watcher = StopWatcher::spawn(stop_flag, std::move(stop_receiver));
  const auto settings = ConfigManager::load_or_current(app);
  const auto recorder = recorder_for(settings);
  spdlog::debug("starting audio capture (max_duration={}s, auto_silence={}, silence_ms={})...",
                recorder.max_duration_secs, recorder.auto_silence, recorder.silence_ms);
  // Cancelled before the capture began: no device is opened.
  if (stop.stop_requested()) return;
  auto level = std::make_shared<LevelCell>();
  auto emitter = LevelEmitter::spawn(app, stop_flag.get_token(), level);

  auto outcome = blocking(stop, [app, recorder, stop_flag, level, stop] {
    // The watcher, the emitter and this job run: the first indicator's build can no longer hold
    // up the capture.
    app.state().events->capture_started.publish();
    auto captured = recorder.record_until_stopped(app.audio(), stop_flag.get_token(), *level);
    // A cancelled capture's file is nobody's, and would stand in the way of the next recording's.
    if (stop.stop_requested() && captured) AudioRecorder::cleanup_temp();
    return captured;
  });
  // Aborted: the watcher and the emitter are left to end on their own (the flag is set).
  if (stop.stop_requested()) return;
  emitter.abort();
  watcher.abort();

  try {
    act_on_capture(app, state, outcome, stop);
  } catch (...) {
    // The state must not stay in Transcribing: an end like this is a failure like any other.
    const auto failure = describe_task_failure(std::current_exception());
    spdlog::error("recording task panicked: {}", failure);
    if (!stop.stop_requested()) enter_error_state(app, state, "Recording task failed: " + failure);
  }
  if (stop.stop_requested()) return;
  // The state may be Idle already, so a new start may be storing its own sender and task. A start
  // takes and aborts this task's handle before it stores either, so a field cleared only while
  // this task is not aborted (tested under the field's lock), sender first, is never the new one.
  clear_unless_aborted(*state.stop_sender, stop);
  clear_unless_aborted(*state.recording_task, stop);
  AudioRecorder::cleanup_temp();
}

}  // namespace quillmere::state_machine
