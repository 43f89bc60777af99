#pragma once
// Shared pieces of the engine's tests: synthetic microphones, WAV files, waiting for what other
// threads do, and the recording states the fake framework saw.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav.hpp"
#include "fakes/fake_app.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {

using namespace std::chrono_literals;

// Seconds of interleaved samples per channel: a 440 Hz tone of `amplitude` for `tone_seconds`,
// then silence up to `total_seconds`.
inline std::vector<float> tone_then_silence(std::uint32_t rate, std::uint16_t channels, double tone_seconds,
                                            double total_seconds, float amplitude = 0.5f) {
  const auto frames = static_cast<std::size_t>(total_seconds * rate);
  const auto tone_frames = static_cast<std::size_t>(tone_seconds * rate);
  std::vector<float> samples(frames * channels, 0.0f);
  for (std::size_t i = 0; i < tone_frames; ++i) {
    const double phase = 2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate;
    for (std::uint16_t c = 0; c < channels; ++c) {
      samples[i * channels + c] = amplitude * static_cast<float>(std::sin(phase));
    }
  }
  return samples;
}

inline std::vector<std::int16_t> to_i16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out;
  for (const float x : samples) out.push_back(static_cast<std::int16_t>(x * 32767.0f));
  return out;
}

inline FakeMicrophone float_microphone(std::uint32_t rate, std::uint16_t channels, double tone_seconds,
                                       double total_seconds) {
  FakeMicrophone microphone;
  microphone.config = {rate, channels, SampleFormat::F32};
  microphone.samples = tone_then_silence(rate, channels, tone_seconds, total_seconds);
  return microphone;
}

// The microphone with the capture's clock tied to its audio (see FakeMicrophone).
inline FakeMicrophone paced(FakeMicrophone microphone) {
  microphone.paced_by_capture = true;
  return microphone;
}

inline void write_tone_wav(const std::filesystem::path& path, double tone_seconds, double total_seconds,
                           float amplitude = 0.5f) {
  std::filesystem::remove(path);  // the writer makes a fresh file only
  auto written = write_wav(to_i16(tone_then_silence(16000, 1, tone_seconds, total_seconds, amplitude)), 16000, path);
  if (!written) throw std::runtime_error(written.error());
}

// The payloads of every `event` emitted so far, in order.
inline std::vector<nlohmann::json> payloads(const FakeFramework& framework, std::string_view event) {
  std::vector<nlohmann::json> found;
  for (const auto& emitted : framework.emitted()) {
    if (emitted.event == event) found.push_back(emitted.payload);
  }
  return found;
}

// The states shown so far, as the JSON texts the page receives ("\"idle\"", ...).
inline std::vector<std::string> shown_states(const FakeFramework& framework) {
  std::vector<std::string> states;
  for (const auto& payload : payloads(framework, "recording-state-changed"))
    states.push_back(payload.get<std::string>());
  return states;
}

inline const std::string idle_json = "\"idle\"";
inline const std::string recording_json = "\"recording\"";
inline const std::string transcribing_json = "\"transcribing\"";

// Waits until the last state shown is `state_json`.
inline bool shows(const FakeFramework& framework, const std::string& state_json,
                  std::chrono::milliseconds timeout = 10s) {
  return eventually(
      [&] {
        const auto states = shown_states(framework);
        return !states.empty() && states.back() == state_json;
      },
      timeout);
}

// The 16-bit samples of a WAV file's bytes, after its 44-byte header.
inline std::vector<std::int16_t> wav_samples(const std::string& bytes) {
  std::vector<std::int16_t> samples;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8)));
  }
  return samples;
}

// RMS of the samples from `from` to `to` seconds at 16 kHz, each / 32768.
inline double rms_between(const std::vector<std::int16_t>& samples, double from, double to) {
  const auto begin = static_cast<std::size_t>(from * 16000);
  const auto end = std::min(samples.size(), static_cast<std::size_t>(to * 16000));
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += std::pow(samples[i] / 32768.0, 2);
  return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

// A test with an engine app of fakes. Before it ends, it waits for the app's recording to be
// over, so that no task of this test is still at work in the next one.
class EngineTest : public testing::Test {
 protected:
  void SetUp() override { process_logs.clear(); }
  void TearDown() override { settle(); }

  // Waits until the app's recording is over: Idle, and no task or job of the app left.
  void settle() {
    if (!fake_) return;
    EXPECT_TRUE(eventually([&] {
      auto& state = fake_->state();
      return state.get_recording_state() == RecordingState::idle() &&
             !state.recording_task->with([](const auto& task) { return task.has_value() && !task->is_finished(); });
    })) << "the recording did not end";
    // Every task and blocking job of the engine holds the app: an aborted recording task and its
    // capture run on until their next wait or the stop flag, and must be gone before main returns.
    EXPECT_TRUE(eventually([&] { return fake_->app.use_count() == 2; })) << "a task of the app is still running";
  }

  FakeApp& make_app(FakeMicrophone microphone = {}, const AppSettings& settings = AppSettings::defaults()) {
    settle();
    fake_ = std::make_unique<FakeApp>(dir_.path(), std::move(microphone));
    fake_->save_settings(settings);
    return *fake_;
  }

  quillmere::test::TempDir dir_;
  std::unique_ptr<FakeApp> fake_;
};

}  // namespace quillmere::test
