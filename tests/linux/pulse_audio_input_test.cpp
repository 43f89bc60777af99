/*
 * Tests PulseAudioInput and its shared server connection against a running audio server. Each test
 * loads a temporary source through ScopedSource, opens the default input device, and collects
 * audio through open(), which mixes every block to mono into a Capture under its mutex, while
 * stream errors are appended and signalled through its condition variable. A speech sample made
 * once per suite with espeak-ng and sox is played with paplay, and what was captured is compared
 * with the file through envelope(), the loudness of each 50 ms window. The tests cover the
 * supported formats, timing and fragment size, levels, an unsupported format, and a source that
 * disappears before or during capture.
 */
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "audio/recorder_convert.hpp"
#include "audio/recorder_level.hpp"
#include "fakes/fake_audio_input.hpp"
#include "platform/linux/linux_system.hpp"
#include "platform/linux/pulse/pulse_audio_input.hpp"
#include "support/desktop/pulse_env.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::run_shell;
using test::ScopedSource;

// Loudness over 50 ms windows: how long the signal is above a tenth of its loudest window.
struct Envelope {
  // Seconds of signal above the threshold, counted in 0.05 s steps, one per window.
  double loud_seconds = 0;
  // The highest window RMS seen.
  float loudest = 0;
};

Envelope envelope(const std::vector<float>& mono, std::uint32_t rate, float threshold = -1) {
  // A twentieth of the rate is 50 ms: 2400 samples at 48000 Hz.
  const std::size_t window = rate / 20;
  std::vector<float> levels;
  // Trailing samples shorter than a full window are dropped; a signal shorter than one window
  // gives no levels, so loudest and loud_seconds both stay 0.
  for (std::size_t at = 0; at + window <= mono.size(); at += window) {
    levels.push_back(rms(std::span(mono).subspan(at, window)));
  }
  Envelope e;
  for (const float l : levels) e.loudest = std::max(e.loudest, l);
  // The negative default means relative to this signal's own peak; passing a threshold, as the
  // capture check does with the speech file's, compares two signals on one absolute scale.
  if (threshold < 0) threshold = e.loudest / 10;
  // Every window above the threshold adds 0.05 s: 30 such windows give 1.5 s.
  for (const float l : levels) e.loud_seconds += l > threshold ? 0.05 : 0.0;
  return e;
}

struct Capture {
  // Guards every other field, which the audio callbacks fill on their own thread while the test
  // reads them.
  std::mutex mutex;
  // Notified only when an error arrives; data blocks do not notify it.
  std::condition_variable changed;
  std::vector<float> mono;
  std::vector<std::string> errors;
  // One per data callback, whatever its length.
  std::size_t blocks = 0;

  std::size_t block_count() {
    const std::lock_guard lock(mutex);
    return blocks;
  }
};

// The connections of this program (the test) that the audio server knows of, by their number.
std::string connections_to_the_server() {
  // awk remembers the number of the latest "Client #" header and prints it when a following
  // property line carries this process's id, so the output has one line per connection this
  // process holds.
  return run_shell("pactl list clients | awk '/^Client #/ { client = $2 } /application.process.id = \"" +
                   std::to_string(::getpid()) + "\"/ { print client }'")
      .output;
}

TEST(PulseSharedConnection, TheMicrophoneCheckAndEachCaptureUseOneConnection) {
  if (const auto problem = test::pulse_env_problem(); !problem.empty()) FAIL() << problem;
  auto pulse = std::make_shared<PulseSharedConnection>();
  LinuxSystem system(pulse);
  PulseAudioInput input(pulse);
  std::string first;
  // Two full rounds, each with a new stream that is destroyed at the end of its iteration; the
  // connection must outlive both streams.
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(system.microphone_access());
    const auto device = input.default_input_device();
    ASSERT_NE(device, nullptr);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config);
    auto stream = device->build_input_stream(
        *config, [](const SampleBlock&) {}, [](const std::string&) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    const auto now = connections_to_the_server();
    // Exactly one line means exactly one connection, shared by the microphone check and the
    // stream.
    EXPECT_TRUE(!now.empty() && now.find('\n') == std::string::npos) << "connections: " << now;
    if (start == 0) first = now;
    // Round 0 records the connection number and round 1 must find the same one.
    EXPECT_EQ(now, first) << "the second start connected anew";
  }
}

class PulseAudioInputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With no audio environment nothing is prepared here; SetUp then fails each test with the
    // reason.
    if (!test::pulse_env_problem().empty()) return;
    dir_ = std::filesystem::path(std::getenv("QM_ENV_DIR")) / "pulse-tests";
    std::filesystem::create_directories(dir_);
    speech_ = dir_ / "speech.wav";
    // Half a second of silence on both sides, so the capture sees where the speech is.
    const auto made = run_shell("espeak-ng -w " + (dir_ / "raw.wav").string() +
                                " 'the quick brown fox jumps over the lazy dog' && sox " + (dir_ / "raw.wav").string() +
                                " " + speech_.string() + " pad 0.5 0.5");
    // A failure to make the sample is stored rather than asserted, so SetUp fails every test with
    // its output.
    speech_problem_ = made.exit_code == 0 ? "" : "cannot make the speech sample: " + made.output;
  }

  void SetUp() override {
    if (const auto problem = test::pulse_env_problem(); !problem.empty()) FAIL() << problem;
    if (!speech_problem_.empty()) FAIL() << speech_problem_;
  }

  static Envelope speech_envelope() {
    // std::get requires the file's samples to be 16-bit, and a channel count of 1 is passed to the
    // mixer.
    const auto wav = fake_microphone_from_wav(speech_);
    EXPECT_TRUE(wav) << wav.error();
    std::vector<float> mono;
    mix_to_mono(std::span<const std::int16_t>(std::get<std::vector<std::int16_t>>(wav->samples)), 1, mono);
    return envelope(mono, wav->config.sample_rate);
  }

  static std::expected<std::unique_ptr<InputStream>, std::string> open(InputDevice& device, const InputConfig& config,
                                                                       Capture& capture) {
    // Both callbacks hold the Capture by reference, so it must outlive the stream; the mono buffer
    // belongs to the data callback and is reused per block, so conversion happens outside the lock
    // and only the append is locked.
    return device.build_input_stream(
        config,
        [&capture, channels = config.channels, mono = std::vector<float>()](const SampleBlock& block) mutable {
          mix_to_mono(block, channels, mono);
          const std::lock_guard lock(capture.mutex);
          capture.mono.insert(capture.mono.end(), mono.begin(), mono.end());
          ++capture.blocks;
        },
        [&capture](const std::string& e) {
          const std::lock_guard lock(capture.mutex);
          capture.errors.push_back(e);
          capture.changed.notify_all();
        });
  }

  static inline std::filesystem::path dir_;
  static inline std::filesystem::path speech_;
  static inline std::string speech_problem_;
};

TEST_F(PulseAudioInputTest, CapturesSpeechFromDefaultSourcesOfEachFormat) {
  struct Case {
    const char* spec;
    InputConfig config;
  };
  // Each spec creates a source whose default configuration must come back exactly: float32le as
  // F32, s16le as I16, with the rate and channel count given.
  const Case cases[] = {
      {"format=float32le rate=48000 channels=2", {48000, 2, SampleFormat::F32}},
      {"format=s16le rate=44100 channels=1", {44100, 1, SampleFormat::I16}},
  };
  const Envelope spoken = speech_envelope();
  // Without more than a second of loud speech in the file, the later comparisons would not test
  // anything.
  ASSERT_GT(spoken.loud_seconds, 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ScopedSource source("qm_capture", c.spec);
    ASSERT_TRUE(source.loaded());
    PulseAudioInput input;
    auto device = input.default_input_device();
    ASSERT_TRUE(device);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(*config, c.config);

    Capture capture;
    auto stream = open(*device, *config, capture);
    ASSERT_TRUE(stream) << stream.error();
    std::this_thread::sleep_for(150ms);
    // The stream exists but has not been played, so no block may arrive within these 150 ms.
    EXPECT_EQ(capture.block_count(), 0u) << "data before play()";

    ASSERT_TRUE((*stream)->play());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    const auto played = run_shell("paplay " + speech_.string());
    ASSERT_EQ(played.exit_code, 0) << played.output;
    std::this_thread::sleep_for(300ms);
    // Elapsed time runs from play() through 300 ms of silence, the whole playback and 300 ms more,
    // up to just before the stream is destroyed.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    // The stream is destroyed before the mutex is taken, so the totals below are read after
    // capture has ended.
    stream->reset();

    const std::lock_guard lock(capture.mutex);
    EXPECT_TRUE(capture.errors.empty()) << capture.errors.front();
    // Small fragments: the samples keep up with the clock instead of arriving seconds late.
    const double captured = static_cast<double>(capture.mono.size()) / config->sample_rate;
    // Captured seconds are samples over rate: 91200 mono samples at 48000 Hz are 1.9 s, which must
    // lie within 0.15 s of the elapsed time.
    EXPECT_NEAR(captured, elapsed.count(), 0.15);
    // More than 50 blocks per second means blocks averaging under 20 ms: 2 s elapsed needs over
    // 100 blocks.
    EXPECT_GT(static_cast<double>(capture.blocks), elapsed.count() * 50) << "fragments longer than 20 ms";
    // The speech arrives whole and at its level; before it the microphone is silent.
    const Envelope heard = envelope(capture.mono, config->sample_rate, spoken.loudest / 10);
    // With the speech file's threshold, the captured loud time must be within 0.25 s of the
    // file's, and the peak within 30 percent of it.
    EXPECT_NEAR(heard.loud_seconds, spoken.loud_seconds, 0.25);
    EXPECT_NEAR(heard.loudest / spoken.loudest, 1.0, 0.3);
    // The first fifth of a second, 9600 samples at 48000 Hz, falls within the 300 ms before
    // playback and must be near silent.
    EXPECT_LT(rms(std::span(capture.mono).first(config->sample_rate / 5)), 1e-3);
  }
}

TEST_F(PulseAudioInputTest, OtherSampleFormatsAreUnsupported) {
  ScopedSource source("qm_s24", "format=s24le rate=48000 channels=2");
  ASSERT_TRUE(source.loaded());
  auto device = PulseAudioInput().default_input_device();
  ASSERT_TRUE(device);
  const auto config = device->default_input_config();
  ASSERT_TRUE(config);
  // The s24le source is still described, with its rate and channels, but its format is reported as
  // Unsupported, and building a stream on it fails.
  EXPECT_EQ(*config, (InputConfig{48000, 2, SampleFormat::Unsupported}));
  Capture capture;
  const auto stream = open(*device, *config, capture);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "Unsupported audio sample format");
}

TEST_F(PulseAudioInputTest, RemovedSourceReportsAStreamError) {
  ScopedSource source("qm_vanishing", "format=float32le rate=48000 channels=1");
  ASSERT_TRUE(source.loaded());
  auto device = PulseAudioInput().default_input_device();
  ASSERT_TRUE(device);
  Capture capture;
  auto stream = open(*device, *device->default_input_config(), capture);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  std::this_thread::sleep_for(200ms);
  ASSERT_GT(capture.block_count(), 0u);

  source.unload();
  {
    std::unique_lock lock(capture.mutex);
    // The predicate form also catches an error that was signalled before the wait began.
    ASSERT_TRUE(capture.changed.wait_for(lock, 5s, [&] { return !capture.errors.empty(); })) << "no stream error";
    EXPECT_EQ(capture.errors.size(), 1u);
    EXPECT_NE(capture.errors.front().find("the input stream failed"), std::string::npos) << capture.errors.front();
  }
  const std::size_t blocks = capture.block_count();
  std::this_thread::sleep_for(100ms);
  // Once the error is reported, no further blocks may arrive.
  EXPECT_EQ(capture.block_count(), blocks) << "data after the error";
  stream->reset();
}

TEST_F(PulseAudioInputTest, SourceGoneBeforeTheStreamIsBuilt) {
  ScopedSource source("qm_gone", "format=s16le rate=16000 channels=1");
  ASSERT_TRUE(source.loaded());
  auto device = PulseAudioInput().default_input_device();
  ASSERT_TRUE(device);
  const auto config = device->default_input_config();
  ASSERT_TRUE(config);
  // The configuration was read while the source existed; building the stream after the source is
  // gone must fail instead of recording.
  source.unload();
  Capture capture;
  const auto stream = open(*device, *config, capture);
  ASSERT_FALSE(stream);
  // rfind with position 0 only matches at the start, so this checks that the error begins with the
  // source's name.
  EXPECT_EQ(stream.error().rfind("cannot record from qm_gone: ", 0), 0u) << stream.error();
}

}  // namespace
}  // namespace quillmere
