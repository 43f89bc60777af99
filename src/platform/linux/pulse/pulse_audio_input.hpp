#pragma once
// AudioInput over libpulse: the server's default source, recorded in its own sample format, rate
// and channel count.

#include "platform/audio_input.hpp"

namespace quillmere {

class PulseAudioInput final : public AudioInput {
 public:
  // Connects anew for each device, so a restarted audio server is found again.
  std::unique_ptr<InputDevice> default_input_device() override;
};

}  // namespace quillmere
