// The real service with each of its engines and models on the same recordings of real people
// (refs.tsv: path, language, reference; default ../shared/speech beside the source tree, or
// QUILLMERE_SPEECH_DIR): pocketsphinx with its full en-us model and Whisper tiny.en on the
// English clips, Whisper base on every language, once with the asked language as a hint that
// the detected one may overrule and once kept to it (strict_language). Every clip is posted as
// the program posts it, one at a time and four at once. Prints each request; per language the
// error rate (on characters for zh and ja) beside the model's published figure; the request
// time and the service's own decode time per second of audio, over the set and over the clips
// of 8 s and more; the service's memory after the run; and, as the program ends, every run
// side by side.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

struct Setup {
  std::string name;                  // in the benchmark's name
  std::string description;           // in the printed tables
  std::optional<std::string> model;  // the Whisper model; none: pocketsphinx
  bool english_only = false;         // the model knows English alone: the other clips are not sent
  bool strict_language = false;      // sent as strict_language=true
  std::string published_english;     // OpenAI's figures for the model; empty: none
};

const Setup setups[] = {
    {"pocketsphinx", "pocketsphinx, full en-us model", std::nullopt, true, false, ""},
    {"whisper_tiny.en", "Whisper tiny.en", "tiny.en", true, false, "5.6 % / 14.6 %"},
    {"whisper_base", "Whisper base, asked language as a hint (detection)", "base", false, false, "5.0 % / 12.4 %"},
    {"whisper_base_strict", "Whisper base, strict_language=true (kept)", "base", false, true, "5.0 % / 12.4 %"},
};

constexpr const char* published_source = "WER on LibriSpeech test-clean / test-other, from OpenAI's Whisper paper";

struct Clip {
  std::string name;
  std::string language;
  std::string reference;
  std::string wav;
  double audio_seconds = 0;
};

struct Outcome {
  std::string text;
  std::string language;  // as the service answered it
  std::string failure;   // empty when the service answered with a transcript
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

// Written without spaces between words: scored on characters, as the set's script does.
bool scored_on_characters(const std::string& language) { return language == "zh" || language == "ja"; }

test::TranscriptErrors errors_of(const Clip& clip, const Outcome& outcome) {
  const std::string heard = outcome.failure.empty() ? outcome.text : "";
  return scored_on_characters(clip.language) ? test::character_errors(clip.reference, heard)
                                             : test::word_errors(clip.reference, heard);
}

Outcome post_clip(const test::BackendProcess& backend, const Clip& clip, const Setup& setup) {
  httplib::SSLClient client("localhost", backend.port());
  client.set_ca_cert_path(backend.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(300s);
  httplib::MultipartFormDataItems form{
      {"audio_file", clip.wav, std::filesystem::path(clip.name).filename().string(), "audio/wav"},
      {"language", clip.language, "", ""}};
  if (setup.strict_language) form.push_back({"strict_language", "true", "", ""});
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
      if (body.contains("language") && body["language"].is_string())
        outcome.language = body["language"].get<std::string>();
    } else {
      outcome.failure = "no text in " + response->body;
    }
  }
  return outcome;
}

// Every clip once, `parallel` requests in flight, in the order of the list.
std::vector<Outcome> post_all(const test::BackendProcess& backend, const std::vector<Clip>& clips, const Setup& setup,
                              int parallel) {
  std::vector<Outcome> outcomes(clips.size());
  std::atomic<std::size_t> next = 0;
  std::vector<std::jthread> senders;
  for (int i = 0; i < parallel; ++i) {
    senders.emplace_back([&] {
      for (std::size_t at = next++; at < clips.size(); at = next++) {
        outcomes[at] = post_clip(backend, clips[at], setup);
      }
    });
  }
  senders.clear();
  return outcomes;
}

// Seconds spent per second of audio, over all clips and over the long ones.
struct PerAudioSecond {
  double seconds = 0, audio = 0, long_seconds = 0, long_audio = 0;

  void add(double spent, double audio_seconds) {
    seconds += spent;
    audio += audio_seconds;
    if (audio_seconds >= long_clip_seconds) {
      long_seconds += spent;
      long_audio += audio_seconds;
    }
  }
  double all() const { return audio > 0 ? seconds / audio : 0; }
  double long_ones() const { return long_audio > 0 ? long_seconds / long_audio : 0; }
};

// The service's own time, without upload and TLS but with any wait for a free decoder, from its
// log lines "recognised A s of audio in N parts in D s".
PerAudioSecond logged_decoding(const std::string& log) {
  static const std::regex line(R"(recognised ([0-9.]+) s of audio in [0-9]+ parts? in ([0-9.]+) s)");
  PerAudioSecond decoding;
  for (std::sregex_iterator match(log.begin(), log.end(), line), end; match != end; ++match) {
    decoding.add(std::stod((*match)[2]), std::stod((*match)[1]));
  }
  return decoding;
}

struct Memory {
  double peak_mb = 0;      // VmHWM
  double resident_mb = 0;  // VmRSS
};

Memory memory_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  for (std::string line; std::getline(status, line);) {
    auto kilobytes = [&] { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
    if (line.starts_with("VmHWM:")) memory.peak_mb = kilobytes();
    if (line.starts_with("VmRSS:")) memory.resident_mb = kilobytes();
  }
  return memory;
}

struct LanguageScore {
  std::string language;
  int clips = 0;
  double audio_seconds = 0;
  test::TranscriptErrors errors;
  int answered_otherwise = 0;  // clips the service answered as another language
};

struct Run {
  const Setup* setup = nullptr;
  int parallel = 0;
  std::vector<LanguageScore> languages;  // in the order of the list
  test::TranscriptErrors words, characters;
  PerAudioSecond requests, decoding;
  double slowest_request = 0;
  int failed = 0;
  Memory memory;
};

std::string published_for(const Setup& setup, const std::string& language) {
  return language == "en" && !setup.published_english.empty() ? setup.published_english + " WER" : "—";
}

Run score(const Setup& setup, int parallel, const std::vector<Clip>& clips, const std::vector<Outcome>& outcomes) {
  Run run{&setup, parallel, {}, {}, {}, {}, {}, 0, 0, {}};
  std::printf("\n%s, %d at once\n%-42s %4s %6s %8s %8s %9s %s\n", setup.description.c_str(), parallel, "clip", "lang",
              "audio", "request", "s/audio", "errors", "answered as");
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& clip = clips[i];
    const auto& outcome = outcomes[i];
    auto errors = errors_of(clip, outcome);
    auto language = std::ranges::find(run.languages, clip.language, &LanguageScore::language);
    if (language == run.languages.end()) {
      run.languages.emplace_back().language = clip.language;
      language = std::prev(run.languages.end());
    }
    ++language->clips;
    language->audio_seconds += clip.audio_seconds;
    language->errors += errors;
    if (!outcome.language.empty() && outcome.language != clip.language) ++language->answered_otherwise;
    (scored_on_characters(clip.language) ? run.characters : run.words) += errors;
    run.requests.add(outcome.request_seconds, clip.audio_seconds);
    run.slowest_request = std::max(run.slowest_request, outcome.request_seconds);
    if (!outcome.failure.empty()) ++run.failed;
    std::printf("%-42s %4s %6.2f %8.3f %8.3f %4zu/%-4zu %s%s%s\n", clip.name.c_str(), clip.language.c_str(),
                clip.audio_seconds, outcome.request_seconds, outcome.request_seconds / clip.audio_seconds,
                errors.errors(), errors.reference_size, outcome.language.c_str(),
                outcome.failure.empty() ? "" : "  FAILED ", outcome.failure.c_str());
    // What went wrong is easier to see than to count.
    if (outcome.failure.empty() && errors.rate() > 0.5) std::printf("    heard: %s\n", outcome.text.c_str());
  }
  return run;
}

void print_run(const Run& run) {
  std::printf("\n%-5s %5s %7s %13s %16s %9s  %s\n", "lang", "clips", "audio", "error rate", "S D I / ref", "answered",
              "published");
  for (const auto& language : run.languages) {
    const auto& e = language.errors;
    std::printf("%-5s %5d %6.1fs %s %6.2f %% %4zu %3zu %3zu /%4zu %3d other  %s\n", language.language.c_str(),
                language.clips, language.audio_seconds, scored_on_characters(language.language) ? "CER" : "WER",
                100 * e.rate(), e.substitutions, e.deletions, e.insertions, e.reference_size,
                language.answered_otherwise, published_for(*run.setup, language.language).c_str());
  }
  if (!run.setup->published_english.empty()) std::printf("published: %s\n", published_source);
  std::printf("all words: WER %.2f %% of %zu", 100 * run.words.rate(), run.words.reference_size);
  if (run.characters.reference_size) {
    std::printf("; all characters: CER %.2f %% of %zu", 100 * run.characters.rate(), run.characters.reference_size);
  }
  std::printf(
      "; %d failed\nrequest s per audio s %.4f, %.4f for clips of %.0f s and more; slowest request %.2f s\n"
      "the service's own decode s per audio s (its log) %.4f, %.4f for clips of %.0f s and more\n"
      "the service's memory after the run: VmHWM %.0f MB, VmRSS %.0f MB\n",
      run.failed, run.requests.all(), run.requests.long_ones(), long_clip_seconds, run.slowest_request,
      run.decoding.all(), run.decoding.long_ones(), long_clip_seconds, run.memory.peak_mb, run.memory.resident_mb);
  std::fflush(stdout);
}

// Right-aligned in `width` columns, counting characters rather than bytes ("—" is three).
std::string padded(const std::string& text, std::size_t width) {
  auto shown = static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
  return std::string(width > shown ? width - shown : 0, ' ') + text;
}

std::string number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Every run of this program side by side, printed as the program ends, after the last run
// that the filter chose.
class SideBySide {
 public:
  void add(Run run) { runs_.push_back(std::move(run)); }

  ~SideBySide() {
    if (runs_.size() < 2) return;
    std::vector<std::string> languages;
    for (const auto& run : runs_) {
      for (const auto& language : run.languages) {
        if (std::ranges::find(languages, language.language) == languages.end()) languages.push_back(language.language);
      }
    }
    std::printf("\nError rates in %% on the same clips: WER, CER for zh and ja (—: not sent to that model)\n%-26s", "");
    for (const auto& language : languages) std::printf("%s", padded(language, 7).c_str());
    std::printf("   published en\n");
    for (const auto& run : runs_) {
      std::printf("%-26s", label(run).c_str());
      for (const auto& language : languages) {
        auto score = std::ranges::find(run.languages, language, &LanguageScore::language);
        std::printf("%s",
                    padded(score == run.languages.end() ? "—" : number(100 * score->errors.rate(), 1), 7).c_str());
      }
      std::printf("   %s\n", published_for(*run.setup, "en").c_str());
    }
    std::printf("published: %s\n", published_source);
    std::printf("\n%-26s %18s %18s %14s %7s\n%-26s %9s %8s %9s %8s %7s %6s\n", "", "request s/audio s",
                "decode s/audio s", "memory MB", "", "", "all", "8 s up", "all", "8 s up", "VmHWM", "VmRSS");
    for (const auto& run : runs_) {
      std::printf("%-26s %9.4f %8.4f %9.4f %8.4f %7.0f %6.0f %s\n", label(run).c_str(), run.requests.all(),
                  run.requests.long_ones(), run.decoding.all(), run.decoding.long_ones(), run.memory.peak_mb,
                  run.memory.resident_mb, run.failed ? (std::to_string(run.failed) + " failed").c_str() : "");
    }
    std::printf("decode: the service's own time as it logs it, without the upload, with any wait for a free decoder\n");
    std::fflush(stdout);
  }

 private:
  static std::string label(const Run& run) {
    return run.setup->name + ", " + std::to_string(run.parallel) + " at once";
  }

  std::vector<Run> runs_;
};

SideBySide& side_by_side() {
  static SideBySide table;
  return table;
}

void RealSpeechTranscription(benchmark::State& state, const Setup* which) {
  const Setup& setup = *which;
  const int parallel = static_cast<int>(state.range(0));
  auto dir = speech_dir();
  auto clips = read_clips(dir);
  if (!clips || clips->empty()) {
    state.SkipWithError(
        ("no real speech at " + dir.string() + " (refs.tsv and its clips); set QUILLMERE_SPEECH_DIR").c_str());
    return;
  }
  if (setup.english_only) std::erase_if(*clips, [](const Clip& clip) { return clip.language != "en"; });
  test::BackendOptions options;
  if (setup.model) {
    options.whisper_model = test::whisper_model(*setup.model);
    if (!std::filesystem::exists(*options.whisper_model)) {
      state.SkipWithError(
          ("no Whisper model at " + options.whisper_model->string() + "; scripts/setup writes it").c_str());
      return;
    }
  }
  test::BackendProcess backend(options);
  // Four of the longest clip at once first, so the measured requests find every decoder loaded
  // and warm, as in a service that has been in use.
  auto longest = std::ranges::max_element(*clips, {}, &Clip::audio_seconds);
  post_all(backend, std::vector<Clip>(4, *longest), setup, 4);
  Run run;
  for (auto _ : state) {
    auto warm_log = backend.log().size();
    auto started = Clock::now();
    auto outcomes = post_all(backend, *clips, setup, parallel);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    run = score(setup, parallel, *clips, outcomes);
    run.decoding = logged_decoding(backend.log().substr(warm_log));
    run.memory = memory_of(backend.pid());
    print_run(run);
  }
  state.counters["wer"] = run.words.rate();
  if (auto english = std::ranges::find(run.languages, std::string("en"), &LanguageScore::language);
      english != run.languages.end()) {
    state.counters["wer_en"] = english->errors.rate();
  }
  if (run.characters.reference_size) state.counters["cer"] = run.characters.rate();
  state.counters["s_per_audio_s"] = run.requests.all();
  state.counters["s_per_audio_s_8s_up"] = run.requests.long_ones();
  state.counters["decode_s_per_audio_s"] = run.decoding.all();
  state.counters["decode_8s_up"] = run.decoding.long_ones();
  state.counters["rss_mb"] = run.memory.resident_mb;
  state.counters["hwm_mb"] = run.memory.peak_mb;
  state.counters["failed"] = run.failed;
  const bool failed = run.failed > 0;
  side_by_side().add(std::move(run));
  if (failed) state.SkipWithError("some requests failed");
}

const bool registered = [] {
  for (const auto& setup : setups) {
    benchmark::RegisterBenchmark(("RealSpeechTranscription/" + setup.name).c_str(), RealSpeechTranscription, &setup)
        ->Arg(1)
        ->Arg(4)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace
}  // namespace quillmere
