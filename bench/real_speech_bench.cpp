// The real service with the full model on recordings of real people: every clip of a directory
// (refs.tsv: path, language, reference; default ../shared/speech beside the source tree, or
// QUILLMERE_SPEECH_DIR) is posted as the program posts it, one at a time and four at once. Prints
// each request and the word error rate; the counters are the error rate and the request time
// per second of audio, over the set and over the clips of 8 s and more, and the service's own
// decode time per second of audio as it logs it.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/word_error_rate.hpp"
#include "wav_reader.hpp"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double long_clip_seconds = 8.0;

struct Clip {
  std::string name;
  std::string language;
  std::string reference;
  std::string wav;
  double audio_seconds = 0;
};

struct Outcome {
  std::string text;
  std::string failure;  // empty when the service answered with a transcript
  double request_seconds = 0;
};

std::filesystem::path speech_dir() {
  if (const char* dir = getenv("QUILLMERE_SPEECH_DIR"); dir && *dir) return dir;
  return std::filesystem::path(QUILLMERE_SOURCE_DIR) / ".." / "shared" / "speech";
}

std::optional<std::vector<Clip>> read_clips(const std::filesystem::path& dir) {
  std::ifstream refs(dir / "refs.tsv");
  if (!refs) return std::nullopt;
  std::vector<Clip> clips;
  std::string line;
  while (std::getline(refs, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> columns;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) columns.push_back(cell);
    if (columns.size() < 2) continue;
    // The older two-column form is English.
    Clip clip{columns[0], columns.size() >= 3 ? columns[1] : "en", columns.back(), {}, 0};
    clip.wav = test::read_file(dir / clip.name);
    auto samples = backend::read_speech_wav(clip.wav);
    if (!samples) throw std::runtime_error(clip.name + ": " + samples.error());
    clip.audio_seconds = static_cast<double>(samples->size()) / 16000.0;
    clips.push_back(std::move(clip));
  }
  return clips;
}

Outcome post_clip(const test::BackendProcess& backend, const Clip& clip) {
  httplib::SSLClient client("localhost", backend.port());
  client.set_ca_cert_path(backend.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(300s);
  httplib::MultipartFormDataItems form{
      {"audio_file", clip.wav, std::filesystem::path(clip.name).filename().string(), "audio/wav"},
      {"language", clip.language, "", ""}};
  auto started = Clock::now();
  auto response = client.Post("/api/v1/asr/transcribe", form);
  Outcome outcome;
  outcome.request_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!response) {
    outcome.failure = "no answer: " + httplib::to_string(response.error());
  } else if (response->status != 200) {
    outcome.failure = "HTTP " + std::to_string(response->status) + " " + response->body;
  } else {
    auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (body.is_object() && body.contains("text") && body["text"].is_string()) {
      outcome.text = body["text"].get<std::string>();
    } else {
      outcome.failure = "no text in " + response->body;
    }
  }
  return outcome;
}

// Every clip once, `parallel` requests in flight, in the order of the list.
std::vector<Outcome> post_all(const test::BackendProcess& backend, const std::vector<Clip>& clips, int parallel) {
  std::vector<Outcome> outcomes(clips.size());
  std::atomic<std::size_t> next = 0;
  std::vector<std::jthread> senders;
  for (int i = 0; i < parallel; ++i) {
    senders.emplace_back([&] {
      for (std::size_t at = next++; at < clips.size(); at = next++) outcomes[at] = post_clip(backend, clips[at]);
    });
  }
  senders.clear();
  return outcomes;
}

struct Totals {
  test::TranscriptErrors errors;
  double audio_seconds = 0;
  double request_seconds = 0;
  double long_audio_seconds = 0;
  double long_request_seconds = 0;
  double slowest_request = 0;
  int failed = 0;
};

Totals report(const std::vector<Clip>& clips, const std::vector<Outcome>& outcomes, int parallel) {
  Totals totals;
  std::printf("\n%d at once\n%-38s %6s %8s %8s %6s\n", parallel, "clip", "audio", "request", "s/audio", "errors");
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& clip = clips[i];
    const auto& outcome = outcomes[i];
    auto errors = outcome.failure.empty() ? test::word_errors(clip.reference, outcome.text)
                                          : test::word_errors(clip.reference, "");
    totals.errors += errors;
    totals.audio_seconds += clip.audio_seconds;
    totals.request_seconds += outcome.request_seconds;
    if (clip.audio_seconds >= long_clip_seconds) {
      totals.long_audio_seconds += clip.audio_seconds;
      totals.long_request_seconds += outcome.request_seconds;
    }
    totals.slowest_request = std::max(totals.slowest_request, outcome.request_seconds);
    if (!outcome.failure.empty()) ++totals.failed;
    std::printf("%-38s %6.2f %8.3f %8.3f %3zu/%-3zu%s%s\n", clip.name.c_str(), clip.audio_seconds,
                outcome.request_seconds, outcome.request_seconds / clip.audio_seconds, errors.errors(),
                errors.reference_size, outcome.failure.empty() ? "" : "  FAILED ", outcome.failure.c_str());
  }
  std::printf(
      "WER %.4f (S %zu D %zu I %zu of %zu words), %d failed; request s per audio s %.4f, %.4f for clips of %.0f s "
      "and more; slowest request %.2f s\n",
      static_cast<double>(totals.errors.errors()) / static_cast<double>(totals.errors.reference_size),
      totals.errors.substitutions, totals.errors.deletions, totals.errors.insertions, totals.errors.reference_size,
      totals.failed, totals.request_seconds / totals.audio_seconds,
      totals.long_request_seconds / std::max(totals.long_audio_seconds, 1e-9), long_clip_seconds,
      totals.slowest_request);
  std::fflush(stdout);
  return totals;
}

// The service's own time per second of audio, without upload and TLS, from its log lines
// "recognised A s of audio in N parts in D s"; 0 when it logs none.
double logged_decode_per_audio_second(const std::string& log) {
  static const std::regex line(R"(recognised ([0-9.]+) s of audio in [0-9]+ parts? in ([0-9.]+) s)");
  double audio = 0;
  double decode = 0;
  for (std::sregex_iterator match(log.begin(), log.end(), line), end; match != end; ++match) {
    audio += std::stod((*match)[1]);
    decode += std::stod((*match)[2]);
  }
  return audio > 0 ? decode / audio : 0;
}

void RealSpeechTranscription(benchmark::State& state) {
  const int parallel = static_cast<int>(state.range(0));
  auto dir = speech_dir();
  auto clips = read_clips(dir);
  if (!clips || clips->empty()) {
    state.SkipWithError(
        ("no real speech at " + dir.string() + " (refs.tsv and its clips); set QUILLMERE_SPEECH_DIR").c_str());
    return;
  }
  test::BackendProcess backend;  // no grammar: the full language model
  // Four of the longest clip at once first, so the measured requests find every decoder loaded
  // and warm, as in a service that has been in use.
  auto longest = std::ranges::max_element(*clips, {}, &Clip::audio_seconds);
  post_all(backend, std::vector<Clip>(4, *longest), 4);
  Totals totals;
  double decode_per_audio_second = 0;
  for (auto _ : state) {
    auto warm_log = backend.log().size();
    auto started = Clock::now();
    auto outcomes = post_all(backend, *clips, parallel);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    totals = report(*clips, outcomes, parallel);
    decode_per_audio_second = logged_decode_per_audio_second(backend.log().substr(warm_log));
    std::printf("the service's own decode time per second of audio (from its log): %.4f\n", decode_per_audio_second);
  }
  state.counters["wer"] =
      static_cast<double>(totals.errors.errors()) / static_cast<double>(totals.errors.reference_size);
  state.counters["s_per_audio_s"] = totals.request_seconds / totals.audio_seconds;
  state.counters["s_per_audio_s_8s_up"] = totals.long_request_seconds / std::max(totals.long_audio_seconds, 1e-9);
  state.counters["decode_s_per_audio_s"] = decode_per_audio_second;
  state.counters["slowest_s"] = totals.slowest_request;
  state.counters["failed"] = totals.failed;
  if (totals.failed) state.SkipWithError("some requests failed");
}
BENCHMARK(RealSpeechTranscription)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillmere
