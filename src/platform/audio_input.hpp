#pragma once
// Audio capture from the default input device: the device, its own configuration, and an input
// stream that hands blocks of interleaved samples to a callback on the audio thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/capture_clock.hpp"
#include "platform/common/wall_clock.hpp"

namespace quillmere {

// The formats a stream can deliver; a device with any other format reports Unsupported.
enum class SampleFormat { I16, U16, F32, Unsupported };

constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return "I16";
    case SampleFormat::U16: return "U16";
    case SampleFormat::F32: return "F32";
    case SampleFormat::Unsupported: break;
  }
  return "Unsupported";
}

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::Unsupported;
  bool operator==(const InputConfig&) const = default;
};

// One block of interleaved samples in the stream's format, valid during the callback only.
using SampleBlock = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;

// Both run on the audio thread and must not destroy their stream.
using InputDataCallback = std::function<void(const SampleBlock&)>;
using StreamErrorCallback = std::function<void(const std::string&)>;

class InputStream {
 public:
  // Stops the stream; no callback runs once the destructor has returned.
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::expected<InputConfig, std::string> default_input_config() = 0;
  // Delivers nothing before play(). A stream error (the device went away, the audio service
  // stopped) reaches on_error once, and no data follows it.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                                      InputDataCallback on_data,
                                                                                      StreamErrorCallback on_error) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Null when there is no input device, or no audio service to ask.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // The wall clock; a stand-in microphone may tie it to the audio it has delivered.
  virtual CaptureClock& capture_clock() { return wall_clock(); }
};

}  // namespace quillmere
