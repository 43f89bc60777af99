#include "audio/recorder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "audio/recorder_convert.hpp"
#include "audio/recorder_level.hpp"
#include "audio/recorder_silence.hpp"
#include "audio/recording_dir.hpp"
#include "audio/resample.hpp"
#include "audio/wav.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t wav_rate = 16000;
constexpr auto pass_period = 10ms;

std::unexpected<AsrError> capture_failure(std::string text) {
  return std::unexpected(AsrError::network(std::move(text)));
}

const char* stream_kind(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return "i16";
    case SampleFormat::U16: return "u16";
    case SampleFormat::F32: return "f32";
    case SampleFormat::Unsupported: break;
  }
  return "";
}

std::chrono::milliseconds as_duration(std::uint64_t ms) {
  using Rep = std::chrono::milliseconds::rep;
  return std::chrono::milliseconds(static_cast<Rep>(std::min<std::uint64_t>(ms, std::numeric_limits<Rep>::max())));
}

float seconds_between(CaptureClock::time_point start, CaptureClock::time_point end) {
  return std::chrono::duration<float>(end - start).count();
}

// One auto-silence pass over the samples that arrived since the last one; true ends the capture.
bool silence_pass(SampleBuffer& buffer, std::size_t& analysed, SilenceTimer& timer, CaptureClock::time_point start,
                  CaptureClock::time_point now) {
  const auto ended = buffer.lock([&](const std::vector<float>& samples) {
    if (samples.size() <= analysed) return false;
    const float level = rms(std::span(samples).subspan(analysed));
    analysed = samples.size();
    return timer.quiet_long_enough(level, now);
  });
  // A broken lock skips the pass; only the final read turns it into a failure.
  if (!ended || !*ended) return false;
  spdlog::info("auto-silence triggered after {}s", seconds_between(start, now));
  return true;
}

}  // namespace

InputDataCallback make_input_callback(std::uint16_t channels, SampleBuffer& buffer, LevelCell& level) {
  return
      [channels, &buffer, &level, meter = LevelMeter(), mono = std::vector<float>()](const SampleBlock& block) mutable {
        mix_to_mono(block, channels, mono);
        if (const auto reading = meter.update(mono)) level.store(*reading);
        // With a broken lock the block is dropped.
        static_cast<void>(
            buffer.lock([&](std::vector<float>& samples) { samples.insert(samples.end(), mono.begin(), mono.end()); }));
      };
}

std::expected<std::filesystem::path, AsrError> AudioRecorder::record_until_stopped(AudioInput& input,
                                                                                   std::stop_token stop_flag,
                                                                                   LevelCell& level) const {
  if (!output_path) return capture_failure("Failed to write WAV: " + output_path.error());
  SampleBuffer buffer;
  spdlog::info("getting default input device…");
  auto device = input.default_input_device();
  if (!device) return capture_failure("No input audio device found");
  spdlog::info("got input device");

  const auto config = device->default_input_config();
  if (!config) return capture_failure("Failed to get input config: " + config.error());
  spdlog::debug("config: rate={} ch={} fmt={}", config->sample_rate, config->channels,
                sample_format_name(config->sample_format));

  if (config->sample_format == SampleFormat::Unsupported) return capture_failure("Unsupported audio sample format");
  auto stream = device->build_input_stream(
      *config, make_input_callback(std::max<std::uint16_t>(config->channels, 1), buffer, level),
      [](const std::string& error) { spdlog::error("Audio stream error: {}", error); });
  if (!stream) {
    return capture_failure(std::string("Failed to build ") + stream_kind(config->sample_format) +
                           " stream: " + stream.error());
  }

  spdlog::info("stream built, calling play()…");
  if (auto playing = (*stream)->play(); !playing) return capture_failure("Failed to start stream: " + playing.error());
  spdlog::info("stream playing");
  CaptureClock& clock = input.capture_clock();
  const auto start = clock.now();

  std::size_t analysed = 0;
  SilenceTimer silence(as_duration(silence_ms));
  for (;;) {
    if (stop_flag.stop_requested()) break;
    const auto now = clock.now();
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    if (static_cast<std::uint64_t>(whole_seconds) >= max_duration_secs) break;
    if (auto_silence && silence_pass(buffer, analysed, silence, start, now)) break;
    clock.sleep_for(pass_period, stop_flag);
  }

  spdlog::info("recording loop done, dropping stream…");
  stream->reset();
  const float elapsed = seconds_between(start, clock.now());

  auto samples = buffer.lock([](std::vector<float>& all) { return std::move(all); });
  if (!samples) return capture_failure("Failed to lock sample buffer");
  if (samples->empty() || elapsed < min_duration_secs) return std::unexpected(AsrError::audio_too_short());

  const auto at_16k =
      config->sample_rate == wav_rate ? std::move(*samples) : resample_to_16k(*samples, config->sample_rate, wav_rate);
  if (auto written = write_wav(f32_to_i16(at_16k), wav_rate, *output_path); !written) {
    return capture_failure("Failed to write WAV: " + written.error());
  }
  return *output_path;
}

std::expected<std::filesystem::path, std::string> AudioRecorder::temp_path() {
  auto dir = private_recording_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "quillmere-recording.wav";
}

void AudioRecorder::cleanup_temp() {
  const auto path = temp_path();
  struct stat info {};
  if (path && ::lstat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path->c_str());
}

}  // namespace quillmere
