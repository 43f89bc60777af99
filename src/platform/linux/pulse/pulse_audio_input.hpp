#pragma once
// AudioInput over libpulse: the server's default source, recorded in its own sample format, rate
// and channel count.

#include <memory>

#include "platform/audio_input.hpp"
#include "platform/linux/pulse/pulse_shared_connection.hpp"

namespace quillmere {

class PulseAudioInput final : public AudioInput {
 public:
  explicit PulseAudioInput(std::shared_ptr<PulseSharedConnection> pulse = std::make_shared<PulseSharedConnection>())
      : pulse_(std::move(pulse)) {}
  // Asks the server for its default source each time, so a changed default is followed.
  std::unique_ptr<InputDevice> default_input_device() override;

 private:
  std::shared_ptr<PulseSharedConnection> pulse_;
};

}  // namespace quillmere
