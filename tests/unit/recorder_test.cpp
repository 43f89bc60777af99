// The capture: device and stream failures, when it ends, and what the WAV file holds.

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/recorder.hpp"
#include "audio/recorder_silence.hpp"
#include "audio/recording_dir.hpp"
#include "platform/common/wall_clock.hpp"
#include "support/flow_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/file_read.hpp"

namespace quillmere::test {
namespace {

// Runs a capture. With `stop_at` the microphone's clock is held there and the stop flag set, as
// a user's stop would; without, the capture must end by itself.
std::expected<std::filesystem::path, AsrError> capture(FakeAudioInput& input, const AudioRecorder& recorder,
                                                       std::optional<std::chrono::milliseconds> stop_at) {
  std::stop_source stop_flag;
  LevelCell level;
  if (stop_at) input.hold_clock_at(*stop_at);
  std::jthread stopper([&](std::stop_token token) {
    while (stop_at && !token.stop_requested()) {
      if (!input.wait_until_held(20ms)) continue;
      stop_flag.request_stop();
      input.release_clock();
      return;
    }
  });
  auto result = recorder.record_until_stopped(input, stop_flag.get_token(), level);
  input.release_clock();
  return result;
}

class FlowCapture : public testing::Test {
 protected:
  AudioRecorder recorder() const { return AudioRecorder{.output_path = dir_.path() / "out.wav"}; }
  std::vector<std::int16_t> written() const { return wav_samples(*read_whole_file(dir_.path() / "out.wav")); }
  double written_seconds() const { return static_cast<double>(written().size()) / 16000; }

  quillmere::test::TempDir dir_;
};

TEST_F(FlowCapture, DeviceAndStreamFailuresAreNetworkErrors) {
  struct Case {
    std::function<void(FakeAudioInput&)> setup;
    SampleFormat format;
    std::string text;
  };
  const Case cases[] = {
      {[](FakeAudioInput& in) { in.has_device = false; }, SampleFormat::F32,
       "Network error: No input audio device found"},
      {[](FakeAudioInput& in) { in.config_error = "busy"; }, SampleFormat::F32,
       "Network error: Failed to get input config: busy"},
      {[](FakeAudioInput&) {}, SampleFormat::Unsupported, "Network error: Unsupported audio sample format"},
      {[](FakeAudioInput& in) { in.build_error = "e"; }, SampleFormat::I16,
       "Network error: Failed to build i16 stream: e"},
      {[](FakeAudioInput& in) { in.build_error = "e"; }, SampleFormat::U16,
       "Network error: Failed to build u16 stream: e"},
      {[](FakeAudioInput& in) { in.build_error = "e"; }, SampleFormat::F32,
       "Network error: Failed to build f32 stream: e"},
      {[](FakeAudioInput& in) { in.play_error = "denied"; }, SampleFormat::F32,
       "Network error: Failed to start stream: denied"},
  };
  for (const auto& c : cases) {
    FakeMicrophone microphone;
    microphone.config.sample_format = c.format;
    FakeAudioInput input(microphone);
    c.setup(input);
    const auto captured = capture(input, recorder(), std::nullopt);
    ASSERT_FALSE(captured);
    EXPECT_EQ(to_string(captured.error()), c.text);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.wav"));
}

TEST_F(FlowCapture, TheMinimumLengthIsOneAndAHalfSeconds) {
  // Held at T, the stop ends the wait there: the capture is T long.
  struct Case {
    std::chrono::milliseconds held_at;
    bool written;
  };
  const Case cases[] = {{1400ms, false}, {1490ms, false}, {1500ms, true}, {1600ms, true}};
  FakeAudioInput input(paced(float_microphone(16000, 1, 5.0, 5.0)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held_at.count());
    std::filesystem::remove(dir_.path() / "out.wav");
    const auto captured = capture(input, recorder(), c.held_at);
    if (!c.written) {
      ASSERT_FALSE(captured);
      EXPECT_EQ(captured.error(), AsrError::audio_too_short());
      EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.wav"));
      continue;
    }
    ASSERT_TRUE(captured) << to_string(captured.error());
    EXPECT_EQ(*captured, dir_.path() / "out.wav");
    const double stopped = static_cast<double>(c.held_at.count()) / 1000;
    EXPECT_GE(written_seconds(), stopped);
    EXPECT_LE(written_seconds(), stopped + 0.02);
  }
}

// The capture's wait between two passes: a stop ends it at once, however long it was to be.
TEST(WallClock, ASleepEndsWhenItsStopFires) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  wall_clock().sleep_for(std::chrono::hours(1), stop.get_token());
  EXPECT_TRUE(stop.stop_requested());
}

TEST_F(FlowCapture, EachSourceFormatEndsUpAsTheSameSixteenKilohertzTone) {
  const auto tone = tone_then_silence(48000, 2, 2.0, 2.0);
  std::vector<std::uint16_t> unsigned_tone;
  for (const float x : tone) unsigned_tone.push_back(static_cast<std::uint16_t>((x + 1.0f) / 2.0f * 65535.0f));
  FakeMicrophone unsigned_microphone;
  unsigned_microphone.config = {48000, 2, SampleFormat::U16};
  unsigned_microphone.samples = unsigned_tone;
  struct Case {
    const char* name;
    FakeMicrophone microphone;
  };
  const Case cases[] = {
      {"16 kHz mono float, not resampled", float_microphone(16000, 1, 2.0, 2.0)},
      {"48 kHz stereo unsigned 16-bit", unsigned_microphone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioInput input(paced(c.microphone));
    std::filesystem::remove(dir_.path() / "out.wav");  // the writer makes a fresh file only
    ASSERT_TRUE(capture(input, recorder(), 1700ms));
    EXPECT_NEAR(rms_between(written(), 0.1, 1.5), 0.3535, 0.02);
  }
}

TEST_F(FlowCapture, TheLengthCapEndsTheCaptureAtTheFirstPassAfterIt) {
  FakeAudioInput input(paced(float_microphone(16000, 1, 5.0, 5.0)));
  auto capped = recorder();
  capped.max_duration_secs = 2;
  ASSERT_TRUE(capture(input, capped, std::nullopt));
  EXPECT_GE(written_seconds(), 2.0);
  EXPECT_LE(written_seconds(), 2.02);
}

TEST_F(FlowCapture, AutoSilenceNeedsSpeechFirstAndThenTheQuietTime) {
  auto silent = recorder();
  silent.auto_silence = true;
  silent.silence_ms = 300;
  silent.max_duration_secs = 2;
  {
    FakeAudioInput quiet(paced(float_microphone(16000, 1, 0.0, 0.0)));
    ASSERT_TRUE(capture(quiet, silent, std::nullopt));
    EXPECT_GE(written_seconds(), 2.0) << "quiet before any speech runs to the cap";
  }
  process_logs.clear();
  std::filesystem::remove(dir_.path() / "out.wav");
  FakeAudioInput speaking(paced(float_microphone(16000, 1, 1.6, 1.6)));
  silent.max_duration_secs = 5;
  ASSERT_TRUE(capture(speaking, silent, std::nullopt));
  // The first quiet pass is at 1.6 s, so 300 ms of quiet end it at 1.9 s.
  EXPECT_TRUE(process_logs.has("info: auto-silence triggered after 1.9s"));
  EXPECT_GE(written_seconds(), 1.9);
  EXPECT_LE(written_seconds(), 1.92);
}

TEST(SilenceTimer, QuietCountsFromTheFirstQuietPassAfterSpeech) {
  const auto t0 = SilenceTimer::Clock::time_point{};
  struct Pass {
    float rms;
    int at_ms;
    bool ends;
  };
  struct Case {
    const char* name;
    std::vector<Pass> passes;
  };
  const Case cases[] = {
      {"quiet before speech never ends it", {{0.01f, 0, false}, {0.01f, 5000, false}}},
      {"2000 ms of quiet after speech",
       {{0.05f, 0, false}, {0.01f, 10, false}, {0.01f, 2000, false}, {0.01f, 2010, true}}},
      {"a louder pass starts the count over",
       {{0.05f, 0, false},
        {0.01f, 10, false},
        {0.03f, 1500, false},
        {0.01f, 1510, false},
        {0.01f, 3000, false},
        {0.01f, 3510, true}}},
  };
  for (const auto& c : cases) {
    SilenceTimer timer(2000ms);
    for (const auto& pass : c.passes) {
      EXPECT_EQ(timer.quiet_long_enough(pass.rms, t0 + std::chrono::milliseconds(pass.at_ms)), pass.ends)
          << c.name << " at " << pass.at_ms << " ms";
    }
  }
}

TEST(InputCallback, AppendsMonoBlocksAndUpdatesTheLevel) {
  SampleBuffer buffer;
  LevelCell level;
  auto callback = make_input_callback(2, buffer, level);
  const std::int16_t frames[] = {32767, -32767, 3277, 3277};
  callback(std::span<const std::int16_t>(frames));
  const auto mono = *buffer.lock([](const std::vector<float>& samples) { return samples; });
  ASSERT_EQ(mono.size(), 2u);
  EXPECT_FLOAT_EQ(mono[0], 0.0f);
  EXPECT_NEAR(mono[1], 0.1, 1e-4);
  EXPECT_FLOAT_EQ(level.load(), 1.0f);  // louder than the starting peak
}

TEST(CleanupTemp, RemovesTheRecordingOnlyAndLeavesALinkPlantedThereAlone) {
  const auto path = AudioRecorder::temp_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->filename(), "quillmere-recording.wav");
  AudioRecorder::cleanup_temp();
  write_tone_wav(*path, 0.1, 0.1);
  AudioRecorder::cleanup_temp();
  EXPECT_FALSE(std::filesystem::exists(*path));

  TempDir elsewhere;
  const auto target = elsewhere.path() / "target";
  write_tone_wav(target, 0.1, 0.1);
  const auto before = std::filesystem::file_size(target);
  std::filesystem::create_symlink(target, *path);
  AudioRecorder::cleanup_temp();
  FakeAudioInput input(paced(float_microphone(16000, 1, 2.0, 2.0)));
  const auto recorded = capture(input, AudioRecorder{.output_path = *path}, 1800ms);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(to_string(recorded.error()),
            "Network error: Failed to write WAV: cannot create " + path->string() + ": File exists");
  EXPECT_TRUE(std::filesystem::is_symlink(*path));
  EXPECT_EQ(std::filesystem::file_size(target), before);
  std::filesystem::remove(*path);
}

TEST(PrivateRecordingDir, IsTheRuntimeDirectoryWhenPrivateElseAClosedDirectoryUnderTheData) {
  TempDir root;
  const auto runtime = root.path() / "run";
  const auto open_runtime = root.path() / "run-open";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(open_runtime);
  std::filesystem::permissions(open_runtime, std::filesystem::perms::all);
  const auto data = root.path() / "data";
  const auto fallback = data / "app.quillmere" / "recordings";
  const auto missing = root.path() / "missing";
  ScopedEnv data_home("XDG_DATA_HOME", data.string());
  struct Case {
    std::optional<std::string> runtime_dir;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {runtime.string(), runtime},       {std::nullopt, fallback},     {"", fallback}, {"run", fallback},  // relative
      {open_runtime.string(), fallback}, {missing.string(), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime_dir.value_or("(unset)"));
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir);
    std::filesystem::remove_all(data);
    auto dir = private_recording_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected);
    EXPECT_EQ(std::filesystem::status(*dir).permissions(), std::filesystem::perms::owner_all);
  }

  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  std::filesystem::permissions(fallback, std::filesystem::perms::all);
  ASSERT_TRUE(private_recording_dir());
  EXPECT_EQ(std::filesystem::status(fallback).permissions(), std::filesystem::perms::owner_all);  // closed again

  std::filesystem::remove_all(fallback);
  std::filesystem::create_directory_symlink(open_runtime, fallback);
  const auto linked = private_recording_dir();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(),
            "No private directory for the recording at " + fallback.string() + ": not a directory of this user");
  EXPECT_EQ(std::filesystem::status(open_runtime).permissions(), std::filesystem::perms::all);
}

}  // namespace
}  // namespace quillmere::test
