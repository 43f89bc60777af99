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

// What ended a capture without a file: the recorder's own error, or the run-time's text when
// the capture job threw.
struct CaptureFailure {
  explicit CaptureFailure(std::string failure) : task_failure(std::move(failure)) {}
  explicit CaptureFailure(AsrError recorded) : error(std::move(recorded)) {}

  std::optional<AsrError> error;
  std::string task_failure;
};

// What the finished capture leads to. Returns early, without the clean-up, when the task was
// aborted: a newer recording may own the state's task handle by then.
void act_on_capture(const AppHandle& app, AppState& state,
                    const std::expected<std::filesystem::path, CaptureFailure>& captured, std::stop_token stop) {
  if (captured) {
    spdlog::info("audio captured: {}", captured->string());
    transition_to_transcribing(app, state);
    auto delivered = run_transcription_pipeline(app, state, *captured, stop);
    if (stop.stop_requested()) return;
    if (!delivered) {
      spdlog::error("transcription failed: {}", delivered.error());
      enter_error_state(app, state, delivered.error());
    }
  } else if (!captured.error().error) {
    spdlog::error("recording task panicked: {}", captured.error().task_failure);
    enter_error_state(app, state, "Recording task failed: " + captured.error().task_failure);
  } else if (captured.error().error->kind() == AsrError::Kind::AudioTooShort) {
    spdlog::warn("audio too short, ignoring");
    transition_to_idle(app, state);
  } else {
    const auto text = to_string(*captured.error().error);
    spdlog::error("recording error: {}", text);
    enter_error_state(app, state, text);
  }
}

}  // namespace

// The first reading goes out here, before the capture has begun; the timer sends the others.
Task<> LevelEmitter::spawn(AppHandle app, std::stop_token stop_flag, std::shared_ptr<LevelCell> level) {
  auto emit = [app = std::move(app), stop_flag = std::move(stop_flag), level = std::move(level)] {
    if (stop_flag.stop_requested()) return false;
    app.framework().emit("audio-level", level->load());
    return true;
  };
  emit();
  return spawn_every(50ms, 50ms, std::move(emit));
}

void run_recording_pipeline(AppHandle app, AppState state, std::stop_source stop_flag, std::stop_token stop) {
  const auto settings = ConfigManager::load_or_current(app);
  const auto recorder = recorder_for(settings);
  spdlog::debug("starting audio capture (max_duration={}s, auto_silence={}, silence_ms={})...",
                recorder.max_duration_secs, recorder.auto_silence, recorder.silence_ms);
  // Cancelled before the capture began: no device is opened.
  if (stop.stop_requested()) return;
  auto level = std::make_shared<LevelCell>();
  auto emitter = LevelEmitter::spawn(app, stop_flag.get_token(), level);

  auto captured = blocking(
      stop,
      [app, recorder, stop_flag, level, stop]() -> std::expected<std::filesystem::path, CaptureFailure> {
        // The emitter and this job run: the first indicator's build can no longer hold up the
        // capture.
        app.state().events->capture_started.publish();
        auto file = recorder.record_until_stopped(app.audio(), stop_flag.get_token(), *level);
        if (!file) return std::unexpected(CaptureFailure(std::move(file.error())));
        // A cancelled capture's file is nobody's, and would stand in the way of the next recording's.
        if (stop.stop_requested()) AudioRecorder::cleanup_temp();
        return std::move(*file);
      },
      [](std::string failure) { return CaptureFailure(std::move(failure)); });
  // Aborted: the emitter is left to end on its own (the flag is set).
  if (stop.stop_requested()) return;
  emitter.abort();

  try {
    act_on_capture(app, state, captured, stop);
  } catch (...) {
    // The state must not stay in Transcribing: an end like this is a failure like any other.
    const auto failure = describe_task_failure(std::current_exception());
    spdlog::error("recording task panicked: {}", failure);
    if (!stop.stop_requested()) enter_error_state(app, state, "Recording task failed: " + failure);
  }
  if (stop.stop_requested()) return;
  // The state may be Idle already, so a new start may be storing its own task. A start takes and
  // aborts this task's handle before it stores its own, so the handle cleared only while this
  // task is not aborted (tested under the field's lock) is never the new one. Dropped after the
  // lock is released.
  auto cleared = state.recording_task->with([&](std::optional<Task<>>& task) {
    return stop.stop_requested() ? std::optional<Task<>>() : std::exchange(task, std::nullopt);
  });
  AudioRecorder::cleanup_temp();
}

}  // namespace quillmere::state_machine
