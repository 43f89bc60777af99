#include "audio/recorder_silence.hpp"

namespace quillmere {

bool SilenceTimer::quiet_long_enough(float new_samples_rms, Clock::time_point now) {
  if (new_samples_rms >= speech_rms) {
    speech_seen_ = true;
    silence_start_.reset();
    return false;
  }
  if (!speech_seen_) return false;
  if (!silence_start_) {
    silence_start_ = now;
    return false;
  }
  return now - *silence_start_ >= silence_;
}

}  // namespace quillmere
