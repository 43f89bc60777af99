#pragma once
// The flows that change the recording state: the triggers' toggle, push-to-talk start and stop,
// start, stop and cancel, and the transitions the recording task and the transcription pipeline
// call. Each runs inside a task of the run-time and waits only through `stop`-aware waits.

#include <expected>
#include <stop_token>
#include <string>

#include "app/app_handle.hpp"
#include "app/recording_state_machine.hpp"
#include "app/state.hpp"

namespace quillmere::state_machine {

void toggle_recording(const AppHandle& app, std::stop_token stop = {});
void ptt_start(const AppHandle& app, std::stop_token stop = {});
void ptt_stop(const AppHandle& app);
void cancel_recording(const AppHandle& app);

std::expected<void, std::string> start_recording_flow(const AppHandle& app, std::stop_token stop = {});
std::expected<void, std::string> stop_recording_flow(const AppHandle& app);

// Shows the error notification, moves Recording or Transcribing to Error and arms the timed
// reset to Idle, AppState::error_reset_delay (3 s) later.
void enter_error_state(const AppHandle& app, AppState& state, const std::string& message);
void transition_to_idle(const AppHandle& app, AppState& state);
// Recording to Transcribing, when the capture ended by itself; nothing in any other state.
void transition_to_transcribing(const AppHandle& app, AppState& state);
void unregister_cancel_hotkey(const AppHandle& app);

// The one way the state changes: the machine applies the command, AppState keeps a copy and the
// new state is published (the tray, the indicator, the page). Returns the new state.
RecordingState apply(AppState& state, StateMachineCommand command);

}  // namespace quillmere::state_machine
