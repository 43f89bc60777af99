#pragma once
// The moving waveform of the tray icon while a recording or a transcription runs.

#include <chrono>

#include "app/app_handle.hpp"
#include "app/types.hpp"
#include "tray/tray_icon.hpp"

namespace quillmere::tray {

inline constexpr auto waveform_frame_interval = std::chrono::milliseconds(60);

// Spawns a task that draws a frame every 60 ms until the recording state is no longer of `kind`;
// the first frame comes one interval after the start.
void start_waveform_animation(const AppHandle& app, RecordingState::Kind kind, Rgb colour);

}  // namespace quillmere::tray
