#include "state_machine/state_machine_flows.hpp"

#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/app_config.hpp"
#include "app/config.hpp"
#include "asr/backend_client.hpp"
#include "audio/permission.hpp"
#include "audio/recorder.hpp"
#include "notifications/notifications.hpp"
#include "notifications/notifications_text.hpp"
#include "paste/paste.hpp"
#include "state_machine/state_machine_recording.hpp"
#include "util/runtime.hpp"

namespace quillmere::state_machine {
namespace {

using Kind = RecordingState::Kind;

constexpr const char* already_busy = "Already recording or transcribing";

void show(AppState& state, const RecordingState& new_state) {
  state.set_recording_state(new_state);
  state.events->recording_state_changed.publish(new_state);
}

// apply(), but only from the given kinds, tested and changed in one step of the machine.
std::optional<RecordingState> apply_if(AppState& state, std::initializer_list<Kind> from, StateMachineCommand command) {
  auto new_state = state.state_machine->handle_if(from, std::move(command));
  if (new_state) show(state, *new_state);
  return new_state;
}

void reset_to_idle(const AppHandle& app, AppState& state, std::initializer_list<Kind> from) {
  spdlog::info("resetting to idle");
  unregister_cancel_hotkey(app);
  apply_if(state, from, StateMachineCommand::reset());
}

// The reset that follows an error. A recording started meanwhile (after a forced reset) owns the
// state, its capture and its cancel key, so the reset leaves it alone; Error and Idle are reset.
void reset_after_error(const AppHandle& app, AppState& state) {
  const Kind now = state.get_recording_state().kind();
  if (now == Kind::Recording || now == Kind::Transcribing) return;
  reset_to_idle(app, state, {Kind::Idle, Kind::Error});
}

std::string debug_text(const std::optional<std::string>& name) {
  return name ? "Some(" + escaped_for_log(*name) + ")" : "None";
}

// Why a start did not happen; `busy` when a recording or another start got there first,
// `refused` when the user denied the microphone.
struct StartFailure {
  std::string message;
  bool busy = false;
  bool refused = false;
};

std::unexpected<StartFailure> aborted() { return std::unexpected(StartFailure{task_aborted_text}); }
std::unexpected<StartFailure> busy() { return std::unexpected(StartFailure{already_busy, true}); }

// The source is written in the same step that makes this start the winner: a start that loses
// to another one close by must not overwrite the winner's source.
std::expected<void, StartFailure> start_recording_as(const AppHandle& app, std::stop_token stop,
                                                     std::optional<RecordingSource> source) {
  auto& state = app.state();
  if (state.get_recording_state().kind() != Kind::Idle) return busy();

  // The frontmost application is looked up beside the permission check and read only once the
  // capture runs: its lookup starts a process, and the user speaks as soon as the key is down.
  auto frontmost = spawn([app] { return paste::get_active_app_name(app); });
  const auto permission = blocking(
      stop,
      [app]() -> std::expected<void, StartFailure> {
        auto granted = ensure_microphone_permission(app.system());
        if (!granted) return std::unexpected(StartFailure{.message = std::move(granted.error()), .refused = true});
        return {};
      },
      [](std::string failure) { return StartFailure{.message = "Mic permission check failed: " + failure}; });
  if (stop.stop_requested()) return aborted();
  if (!permission) {
    if (permission.error().refused) {
      notifications::show_notification(app, notifications::error_title, permission.error().message);
    }
    return std::unexpected(permission.error());
  }

  // The machine decides between starts close together; only the winner goes on. Stop and cancel
  // go by the state AppState shows, so it is shown only once the new task and its stop flag are
  // stored: a cancel in between would find no task to end, and the capture would run to its cap.
  if (!state.state_machine->handle_if({Kind::Idle}, StateMachineCommand::toggle())) return busy();
  if (source) state.set_recording_source(source);
  auto stop_flag = state.new_stop_flag();
  if (auto old_task = state.take_recording_task()) old_task->abort();

  // The task waits until the state is shown, so that what it shows itself comes later.
  auto [shown_sender, shown_receiver] = make_oneshot();
  state.set_recording_task(spawn([app, task_state = state, stop_flag = std::move(stop_flag),
                                  shown = std::move(shown_receiver)](std::stop_token task_stop) mutable {
    if (!shown.recv(task_stop).has_value()) return;
    run_recording_pipeline(app, task_state, std::move(stop_flag), std::move(task_stop));
  }));
  // Registered before the state is shown, so that every stop, cancel or reset unregisters it after.
  state.events->cancel_key_wanted.publish(true);
  show(state, state.state_machine->current_state());
  static_cast<void>(shown_sender.send());
  static_cast<void>(spawn([app] { asr::warm_up_backend(app, app_config().backend.url); }));

  auto found = frontmost.join(stop);
  std::optional<std::string> active_app;
  if (found) active_app = std::move(*found);
  spdlog::debug("active app: {}", debug_text(active_app));
  state.set_active_app(std::move(active_app));
  spdlog::info("recording started");
  return {};
}

void forget_source_unless_lost_race(AppState& state, const StartFailure& failure) {
  if (!failure.busy) state.set_recording_source(std::nullopt);
}

}  // namespace

RecordingState apply(AppState& state, StateMachineCommand command) {
  auto new_state = state.state_machine->handle(std::move(command));
  show(state, new_state);
  return new_state;
}

void toggle_recording(const AppHandle& app, std::stop_token stop) {
  auto& state = app.state();
  const auto current = state.get_recording_state();
  spdlog::info("toggle_recording: current state = {}", to_string(current));
  switch (current.kind()) {
    case Kind::Idle:
      if (auto started = start_recording_as(app, stop, RecordingSource::Toggle); !started) {
        if (stop.stop_requested()) return;
        spdlog::error("start_recording_flow failed: {}", started.error().message);
        forget_source_unless_lost_race(state, started.error());
      }
      return;
    case Kind::Recording:
      if (state.get_recording_source() == RecordingSource::PushToTalk) {
        spdlog::warn("toggle_recording: PTT recording in progress, ignoring");
        return;
      }
      if (auto stopped = stop_recording_flow(app); !stopped) {
        spdlog::error("stop_recording_flow failed: {}", stopped.error());
      }
      state.set_recording_source(std::nullopt);
      return;
    case Kind::Transcribing:
    case Kind::Error:
      spdlog::warn("force-resetting stuck state to Idle");
      transition_to_idle(app, state);
      return;
  }
}

std::expected<void, std::string> start_recording_flow(const AppHandle& app, std::stop_token stop) {
  if (auto started = start_recording_as(app, stop, std::nullopt); !started) {
    return std::unexpected(std::move(started.error().message));
  }
  return {};
}

std::expected<void, std::string> stop_recording_flow(const AppHandle& app) {
  auto& state = app.state();
  if (state.get_recording_state().kind() != Kind::Recording) return std::unexpected("Not currently recording");
  spdlog::info("stopping recording...");
  unregister_cancel_hotkey(app);
  // Only from Recording: a cancel that got there first left Idle, which a Toggle would restart.
  apply_if(state, {Kind::Recording}, StateMachineCommand::toggle());
  state.get_stop_flag().request_stop();
  return {};
}

void cancel_recording(const AppHandle& app) {
  auto& state = app.state();
  if (state.get_recording_state().kind() != Kind::Recording) {
    spdlog::warn("cancel_recording: not recording, ignoring");
    return;
  }
  spdlog::info("cancelling recording...");
  unregister_cancel_hotkey(app);
  // The task first: the capture returns the moment the flag fires, and a task not yet aborted
  // would take its audio on to the transcription.
  if (auto task = state.take_recording_task()) task->abort();
  state.get_stop_flag().request_stop();
  apply(state, StateMachineCommand::reset());
  AudioRecorder::cleanup_temp();
  state.set_recording_source(std::nullopt);
  state.ptt_held->store(false);
  spdlog::info("recording cancelled");
}

void ptt_start(const AppHandle& app, std::stop_token stop) {
  auto& state = app.state();
  const auto current = state.get_recording_state();
  spdlog::info("ptt_start: current state = {}", to_string(current));
  if (current.kind() != Kind::Idle) {
    spdlog::warn("ptt_start: not idle, ignoring");
    return;
  }
  if (auto started = start_recording_as(app, stop, RecordingSource::PushToTalk); !started) {
    if (stop.stop_requested()) return;
    spdlog::error("ptt_start failed: {}", started.error().message);
    forget_source_unless_lost_race(state, started.error());
  }
}

void ptt_stop(const AppHandle& app) {
  auto& state = app.state();
  const auto current = state.get_recording_state();
  spdlog::info("ptt_stop: current state = {}", to_string(current));
  if (current.kind() != Kind::Recording) {
    spdlog::warn("ptt_stop: not recording, ignoring");
    return;
  }
  if (state.get_recording_source() != RecordingSource::PushToTalk) {
    spdlog::warn("ptt_stop: recording not started by PTT, ignoring");
    return;
  }
  if (auto stopped = stop_recording_flow(app); !stopped) spdlog::error("ptt_stop failed: {}", stopped.error());
  state.set_recording_source(std::nullopt);
}

void enter_error_state(const AppHandle& app, AppState& state, const std::string& message) {
  notifications::show_notification(app, notifications::error_title, message);
  apply(state, StateMachineCommand::failed(message));
  static_cast<void>(spawn_after(state.error_reset_delay, [app, state]() mutable { reset_after_error(app, state); }));
}

void transition_to_idle(const AppHandle& app, AppState& state) {
  reset_to_idle(app, state, {Kind::Idle, Kind::Recording, Kind::Transcribing, Kind::Error});
}

void transition_to_transcribing(const AppHandle& app, AppState& state) {
  if (state.get_recording_state().kind() != Kind::Recording) return;
  unregister_cancel_hotkey(app);
  apply(state, StateMachineCommand::recording_finished());
}

void unregister_cancel_hotkey(const AppHandle& app) { app.state().events->cancel_key_wanted.publish(false); }

}  // namespace quillmere::state_machine
