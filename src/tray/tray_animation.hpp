#pragma once
// The moving waveform of the tray icon while a recording or a transcription runs.

#include <chrono>
#include <mutex>

#include "app/app_handle.hpp"
#include "app/types.hpp"
#include "tray/tray_icon.hpp"

namespace quillmere::tray {

inline constexpr auto waveform_frame_interval = std::chrono::milliseconds(60);

// Starts a timer that draws a frame every 60 ms until the recording state is no longer of `kind`;
// the first frame comes one interval after the start.
void start_waveform_animation(const AppHandle& app, RecordingState::Kind kind, Rgb colour);

// Held while a frame is drawn, from the state check on, and while a new state's icon is set: the
// state is stored before its icon, so a frame never lands on a newer state's icon.
std::mutex& tray_icon_mutex();

}  // namespace quillmere::tray
