#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "audio/wav.hpp"
#include "fakes/fake_audio_input.hpp"
#include "support/eventually.hpp"

namespace quillmere {
namespace {

struct Capture {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  std::vector<std::string> errors;
  std::vector<std::size_t> block_sizes;
};

std::unique_ptr<InputStream> start(FakeAudioInput& input, Capture& capture) {
  auto device = input.default_input_device();
  if (!device) return nullptr;
  const auto config = device->default_input_config();
  auto stream = device->build_input_stream(
      *config,
      [&](const SampleBlock& block) {
        const auto samples = std::get<std::span<const std::int16_t>>(block);
        const std::lock_guard lock(capture.mutex);
        capture.samples.insert(capture.samples.end(), samples.begin(), samples.end());
        capture.block_sizes.push_back(samples.size());
      },
      [&](const std::string& e) {
        const std::lock_guard lock(capture.mutex);
        capture.errors.push_back(e);
      });
  if (!stream || !(*stream)->play()) return nullptr;
  return std::move(*stream);
}

TEST(FakeAudioInput, PlaysAWavFileInTenMillisecondBlocksThenFails) {
  std::vector<std::int16_t> recorded(4410 * 2);
  for (std::size_t i = 0; i < recorded.size(); ++i) recorded[i] = static_cast<std::int16_t>(i);
  const auto path = std::filesystem::temp_directory_path() / ("quillmere-fake-" + std::to_string(::getpid()) + ".wav");
  ASSERT_TRUE(write_wav(recorded, 44100, path));  // mono file, played as 44.1 kHz mono
  auto microphone = fake_microphone_from_wav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(microphone) << microphone.error();
  EXPECT_EQ(microphone->config, (InputConfig{44100, 1, SampleFormat::I16}));

  microphone->silence_after_samples = false;
  FakeAudioInput input(*microphone);
  Capture capture;
  auto stream = start(input, capture);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(input.wait_for_frames(recorded.size(), std::chrono::seconds(5)));
  input.fail_stream("gone");
  EXPECT_TRUE(test::eventually([&] { return input.counters().errors_reported != 0; }));
  stream.reset();

  const std::lock_guard lock(capture.mutex);
  EXPECT_EQ(capture.samples, recorded);
  for (const auto size : capture.block_sizes) EXPECT_EQ(size, 441u);
  EXPECT_EQ(capture.errors, std::vector<std::string>{"gone"});
  EXPECT_EQ(input.counters().streams_playing, 0);
}

TEST(FakeAudioInput, InjectedFailures) {
  FakeAudioInput none;
  none.has_device = false;
  EXPECT_EQ(none.default_input_device(), nullptr);

  FakeAudioInput broken;
  broken.config_error = "no config";
  broken.build_error = "no stream";
  auto device = broken.default_input_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->default_input_config().error(), "no config");
  EXPECT_EQ(device->build_input_stream({16000, 1, SampleFormat::F32}, {}, {}).error(), "no stream");
}

}  // namespace
}  // namespace quillmere
