#pragma once
// AudioInput that plays a recording as a microphone would: on its own thread, in 10 ms blocks at
// real-time pace, from a sample vector or a WAV file. It can lack a device, fail each step, or
// report a stream error (at a set point of the audio or on request).
//
// With `paced_by_capture` the capture's clock is the audio itself: each wait of the capture lets
// that much audio in (and lasts at least as long in wall time, unless a stop ends it), and the
// clock reads the audio time. What a capture decides then depends on the audio only, never on how loaded the machine
// is; hold_clock_at() stops the audio at a point, so that a test can act there.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_input.hpp"

namespace quillmere {

// Interleaved samples in the format of the microphone's config.
using FakeSamples = std::variant<std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<float>>;

struct FakeMicrophone {
  InputConfig config{16000, 1, SampleFormat::F32};
  FakeSamples samples = std::vector<float>{};
  // A live microphone goes on delivering (silence) after the recording; false stops the data.
  bool silence_after_samples = true;
  // After this much audio the stream reports `failure` and delivers nothing more.
  std::optional<std::chrono::milliseconds> fail_after;
  std::string failure = "the input device was removed";
  bool paced_by_capture = false;
};

// A 16-bit PCM or 32-bit float WAV file as a microphone of its rate and channel count.
std::expected<FakeMicrophone, std::string> fake_microphone_from_wav(const std::filesystem::path& path);

class FakeAudioInput final : public AudioInput {
 public:
  explicit FakeAudioInput(FakeMicrophone microphone = {});

  // Set before the capture starts.
  bool has_device = true;
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;

  std::unique_ptr<InputDevice> default_input_device() override;
  CaptureClock& capture_clock() override;

  // Paced by the capture: the clock goes no further than `audio` after the stream began to play
  // (this stream or the next), until release_clock().
  void hold_clock_at(std::chrono::milliseconds audio);
  // Waits until a capture's wait is held there; false on time-out.
  bool wait_until_held(std::chrono::milliseconds timeout) const;
  void release_clock();

  // Makes the playing stream report `text` from its own thread and stop delivering.
  void fail_stream(std::string text);

  struct Counters {
    int streams_built = 0;
    int streams_playing = 0;  // playing now
    std::size_t frames_delivered = 0;
    int errors_reported = 0;
  };
  Counters counters() const;
  // Waits until at least `frames` frames were delivered; false on time-out.
  bool wait_for_frames(std::size_t frames, std::chrono::milliseconds timeout) const;

  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;
    Counters counters;
    std::optional<std::string> failure_request;
    // Paced by the capture: the audio time so far, when the playing stream began, how many of
    // its blocks it has dealt with, and the hold.
    std::chrono::steady_clock::duration audio_time{};
    std::chrono::steady_clock::duration stream_start{};
    std::size_t blocks_done = 0;
    bool stream_live = false;
    std::optional<std::chrono::steady_clock::duration> hold_at;
    bool held = false;
  };

 private:
  class AudioClock;

  FakeMicrophone microphone_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<CaptureClock> clock_;
};

}  // namespace quillmere
