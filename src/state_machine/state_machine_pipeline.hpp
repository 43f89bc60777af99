#pragma once
// The transcription pipeline: from the finished 16 kHz WAV file to delivered text, in order:
// settings, energy check, backend request, clipboard and paste with the earlier clipboard saved
// and restored, notification and sound, the "transcription-complete" event, history, Idle.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "app/app_handle.hpp"
#include "app/state.hpp"

namespace quillmere::state_machine {

// Fails with the text the user reads in the error notification. Returns "task aborted" as soon
// as `stop` fires at one of its waits; a blocking step already started still finishes, unseen.
std::expected<void, std::string> run_transcription_pipeline(const AppHandle& app, AppState& state,
                                                            const std::filesystem::path& wav_path,
                                                            std::stop_token stop = {});

// The loudest RMS of the 16-bit samples after the 44-byte header, over windows of 8000 samples
// (each sample / 32768); 0 for a file that cannot be read or holds no samples. Blocking.
float check_audio_energy(const std::filesystem::path& wav_path);

}  // namespace quillmere::state_machine
