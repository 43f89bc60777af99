#pragma once
// The recording task: one per recording, from the start until the text has been delivered. It
// runs the capture as a blocking job beside the level emitter's timer, then hands the file to the
// transcription pipeline.

#include <memory>
#include <stop_token>

#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "audio/recorder.hpp"
#include "util/runtime.hpp"

namespace quillmere::state_machine {

// `stop_flag` is this recording's own (AppState::new_stop_flag): a stop requested on it ends the
// capture and the level emitter. `stop` is the task's abort, which also drops what was captured.
void run_recording_pipeline(AppHandle app, AppState state, std::stop_source stop_flag, std::stop_token stop);

// Emits "audio-level" with the meter's reading at once and then every 50 ms, until the stop flag.
struct LevelEmitter {
  static Task<> spawn(AppHandle app, std::stop_token stop_flag, std::shared_ptr<LevelCell> level);
};

}  // namespace quillmere::state_machine
