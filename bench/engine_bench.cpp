// The dictation engine's per-sample and per-recording costs: the level meter, the whole input
// callback of a capture, the energy check of a long recording, and the engine's share of the time
// from the stop to "transcription-complete".

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/recorder.hpp"
#include "audio/recorder_level.hpp"
#include "audio/wav.hpp"
#include "history/history.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "state_machine/state_machine_pipeline.hpp"
#include "support/flow_support.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

std::vector<float> noise(std::size_t count, float amplitude) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& x : out) x = sample(random);
  return out;
}

// One 10 ms mono block at 48 kHz.
void level_meter(benchmark::State& state) {
  const auto block = noise(480, 0.1f);
  LevelMeter meter;
  for (auto _ : state) benchmark::DoNotOptimize(meter.update(block));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(level_meter);

// The capture's callback on a 10 ms stereo float block: mono mix, meter, level cell, locked append.
void recorder_input_callback(benchmark::State& state) {
  const auto block = noise(960, 0.1f);
  SampleBuffer buffer;
  LevelCell level;
  auto callback = make_input_callback(2, buffer, level);
  const SampleBlock samples = std::span<const float>(block);
  std::int64_t blocks = 0;
  for (auto _ : state) {
    callback(samples);
    // Two minutes of audio, then start over, as a capture at the length cap would.
    if (++blocks % 12000 == 0) {
      static_cast<void>(buffer.lock([](std::vector<float>& all) { all.clear(); }));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(recorder_input_callback);

// 120 s at 16 kHz, the longest recording: read from the file and windowed RMS.
void energy_check_120s(benchmark::State& state) {
  quillmere::test::TempDir dir;
  const auto path = dir.path() / "long.wav";
  std::vector<std::int16_t> samples(16000 * 120);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(3000.0 * std::sin(static_cast<double>(i) * 0.17));
  }
  if (!write_wav(samples, 16000, path)) {
    state.SkipWithError("cannot write the WAV file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(state_machine::check_audio_energy(path));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(energy_check_120s)->Unit(benchmark::kMillisecond);

// A 10 s recording at 48 kHz with history on, stopped by the record key, against a backend that
// answers at once: the end of the capture, resampling, the WAV file, the energy check, the
// request's own work, delivery to the clipboard, the event and the history entry (in a database
// that exists already).
void stop_to_transcription_complete_10s(benchmark::State& state) {
  quillmere::test::TempDir dir;
  auto settings = AppSettings::defaults();
  settings.history_enabled = true;
  settings.auto_paste = false;
  for (auto _ : state) {
    quillmere::test::FakeApp app(dir.path(),
                                 quillmere::test::paced(quillmere::test::float_microphone(48000, 1, 10, 10)));
    app.save_settings(settings);
    // The database is made by the first dictation ever; each one after it only adds a row.
    static_cast<void>(HistoryManager::open(app.framework->app_data_dir() / "history.db"));
    app.http->push_response(200, R"({"text": "hello world", "language": "en"})");
    app.audio->hold_clock_at(std::chrono::milliseconds(10000));
    state_machine::toggle_recording(app.handle);
    if (!app.audio->wait_until_held(std::chrono::seconds(60))) return state.SkipWithError("the capture stalled");
    const auto stopped = std::chrono::steady_clock::now();
    state_machine::toggle_recording(app.handle);
    app.audio->release_clock();
    const bool done = quillmere::test::eventually(
        [&] { return !quillmere::test::payloads(*app.framework, "transcription-complete").empty(); },
        std::chrono::seconds(30), std::chrono::milliseconds(0));
    if (!done) return state.SkipWithError("no transcription-complete");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
    quillmere::test::eventually([&] { return app.state().get_recording_state() == RecordingState::idle(); });
  }
}
BENCHMARK(stop_to_transcription_complete_10s)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmere
