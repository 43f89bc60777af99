#pragma once
// One capture from the default microphone: mono samples at the device's own rate, gathered by
// the input callback until the stop flag, the length cap or auto-silence ends the capture, then
// written as a 16 kHz mono 16-bit WAV file.

#include <atomic>
#include <bit>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>

#include "app/types.hpp"
#include "asr/provider.hpp"
#include "platform/audio_input.hpp"
#include "util/guarded.hpp"

namespace quillmere {

// The newest level meter reading (0 to 1), written on the audio thread and read by the emitter.
class LevelCell {
 public:
  void store(float level) { bits_.store(std::bit_cast<std::uint32_t>(level), std::memory_order_relaxed); }
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint32_t> bits_{std::bit_cast<std::uint32_t>(0.0f)};
};

using SampleBuffer = Guarded<std::vector<float>>;

// The input callback: converts each block to mono, runs the level meter on it and appends it to
// `buffer`. Both must outlive the stream.
InputDataCallback make_input_callback(std::uint16_t channels, SampleBuffer& buffer, LevelCell& level);

struct AudioRecorder {
  // Or why there is no place to write it, which fails the recording before it starts.
  std::expected<std::filesystem::path, std::string> output_path;
  std::uint64_t max_duration_secs = default_max_recording_duration_secs;
  std::uint64_t silence_ms = 0;
  float min_duration_secs = 1.5f;
  bool auto_silence = false;

  // Blocking: returns when the capture has ended and its file is written; a stop ends the wait
  // between two passes at once. A capture with no samples or shorter than `min_duration_secs` is
  // AudioTooShort and writes nothing.
  std::expected<std::filesystem::path, AsrError> record_until_stopped(AudioInput& input, std::stop_token stop_flag,
                                                                      LevelCell& level) const;

  // "quillmere-recording.wav" in the user's private recording directory.
  static std::expected<std::filesystem::path, std::string> temp_path();
  // Removes that file when it is a regular file; anything else there is left alone, and a missing
  // file or a refused removal is ignored.
  static void cleanup_temp();
};

}  // namespace quillmere
