#pragma once
// Auto-silence: a capture ends once the audio has stayed quiet for a set time after speech.
// Quiet before the first speech never ends it.

#include <chrono>
#include <optional>

namespace quillmere {

class SilenceTimer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr float speech_rms = 0.03f;

  explicit SilenceTimer(std::chrono::milliseconds silence) : silence_(silence) {}

  // One capture pass with the RMS of the samples that arrived since the last pass; true when the
  // quiet has lasted `silence` since the first quiet pass after speech. A louder pass starts the
  // count over.
  bool quiet_long_enough(float new_samples_rms, Clock::time_point now);

 private:
  std::chrono::milliseconds silence_;
  bool speech_seen_ = false;
  std::optional<Clock::time_point> silence_start_;
};

}  // namespace quillmere
