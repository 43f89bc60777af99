#include "whisper_engine.hpp"

#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "languages.hpp"

namespace quillmere::backend {

namespace {

void log_whisper(ggml_log_level level, const char* text, void*) {
  if (level < GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_CONT) return;
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  if (level == GGML_LOG_LEVEL_WARN) {
    spdlog::warn("whisper.cpp: {}", line);
  } else {
    spdlog::error("whisper.cpp: {}", line);
  }
}

// The cores this process may run on (a taskset or a unit's CPUAffinity counts).
std::size_t usable_cores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&cores)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A soft hint: the language asked for stays unless the detected one is this many times as
// likely, so a German speaker who says an English sentence gets English.
constexpr float hint_odds = 4.0f;

struct ModelFree {
  void operator()(whisper_context* context) const { whisper_free(context); }
};

// A decoder is a share of the cores; each part gets a decoding state of its own, made in a few
// milliseconds and freed after, so nothing of one request (its words as context, the random
// draws of the fallback to higher temperatures) reaches the next, and an idle service holds the
// model alone. The encoder always hears 30 s: with a window cut to the part, the base model fell
// into repeating itself on short parts (WER over 100 % on the real-speech set, 9 % with 30 s).
class WhisperDecoder final : public EngineDecoder {
 public:
  WhisperDecoder(whisper_context* context, int threads) : context_(context), threads_(threads) {}

  std::expected<PartText, std::string> decode(std::span<const std::int16_t> samples,
                                              const SpeechRequest& request) override {
    std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(context_));
    if (!state) return std::unexpected("whisper.cpp could not make a decoding state");
    std::vector<float> pcm(samples.size());
    std::ranges::transform(samples, pcm.begin(), [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    auto language = language_for(state.get(), pcm, request);
    if (!language) return std::unexpected(language.error());

    auto params = base_params();
    params.language = language->c_str();
    params.initial_prompt = request.initial_prompt.empty() ? nullptr : request.initial_prompt.c_str();
    if (whisper_full_with_state(context_, state.get(), params, pcm.data(), static_cast<int>(pcm.size())) != 0) {
      return std::unexpected("whisper.cpp failed on the audio");
    }
    std::string text;
    for (int i = 0, n = whisper_full_n_segments_from_state(state.get()); i < n; ++i) {
      text += whisper_full_get_segment_text_from_state(state.get(), i);
    }
    auto begin = text.find_first_not_of(" \t\n");
    auto end = text.find_last_not_of(" \t\n");
    return PartText{begin == std::string::npos ? "" : text.substr(begin, end - begin + 1), *language};
  }

 private:
  struct StateFree {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
  };

  whisper_full_params base_params() const {
    // A beam of five: 6 % WER on the real-speech set where the greedy search made 9 %.
    auto params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.n_threads = threads_;
    params.no_context = true;
    params.no_timestamps = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    return params;
  }

  // The language to decode as: the one asked for when strict (or the only one an English model
  // has), else the detected one with the request's as a soft hint.
  std::expected<std::string, std::string> language_for(whisper_state* state, const std::vector<float>& pcm,
                                                       const SpeechRequest& request) {
    auto asked = primary_language(request.language);
    if (!whisper_is_multilingual(context_)) return std::string("en");
    if (request.strict_language && !asked.empty()) return asked;
    if (whisper_pcm_to_mel_with_state(context_, state, pcm.data(), static_cast<int>(pcm.size()), threads_) != 0) {
      return std::unexpected("whisper.cpp could not read the audio");
    }
    std::vector<float> odds(static_cast<std::size_t>(whisper_lang_max_id() + 1), 0.0f);
    int top = whisper_lang_auto_detect_with_state(context_, state, 0, threads_, odds.data());
    if (top < 0) return std::unexpected("whisper.cpp could not tell the language");
    int hint = asked.empty() ? -1 : whisper_lang_id(asked.c_str());
    int chosen = hint >= 0 && odds[static_cast<std::size_t>(hint)] * hint_odds >= odds[static_cast<std::size_t>(top)]
                     ? hint
                     : top;
    return std::string(whisper_lang_str(chosen));
  }

  whisper_context* context_;
  int threads_;
};

class WhisperEngine final : public SpeechEngine {
 public:
  WhisperEngine(WhisperConfig config, std::unique_ptr<whisper_context, ModelFree> context)
      : config_(std::move(config)), context_(std::move(context)) {}

  std::string name() const override { return std::string("whisper.cpp ") + whisper_version(); }

  std::string model() const override { return config_.model_file.string(); }

  std::expected<void, std::string> check_language(const SpeechRequest& request) const override {
    auto language = primary_language(request.language);
    if (language.empty()) return {};
    bool known = whisper_lang_id(language.c_str()) >= 0;
    if (known && (language == "en" || whisper_is_multilingual(context_.get()))) return {};
    return std::unexpected("no speech model for language \"" + request.language + "\": the service's model " +
                           config_.model_file.filename().string() +
                           (whisper_is_multilingual(context_.get()) ? " does not know it" : " knows English only"));
  }

  // Whisper hears 30 s at a time, and each part costs a whole window: as few parts as fit in it,
  // margins included.
  std::optional<CutRules> cut_rules() const override {
    return CutRules{.max_part_seconds = 28.0, .decoders = 1, .round_part_seconds = 28.0};
  }

  std::size_t decoders() const override { return config_.decoders; }

  std::expected<std::unique_ptr<EngineDecoder>, std::string> make_decoder() override {
    return std::make_unique<WhisperDecoder>(context_.get(), static_cast<int>(config_.threads));
  }

 private:
  WhisperConfig config_;
  std::unique_ptr<whisper_context, ModelFree> context_;
};

}  // namespace

std::expected<std::unique_ptr<SpeechEngine>, std::string> make_whisper_engine(WhisperConfig config) {
  whisper_log_set(log_whisper, nullptr);
  auto cores = usable_cores();
  // A decoder for each four cores, at most two: a part being decoded holds ~170 MB, and more
  // threads per part shorten a single dictation, the common case. Never more threads than cores
  // in all: whisper.cpp's threads wait for each other spinning, so a core they share stalls them.
  if (config.decoders == 0) config.decoders = std::clamp<std::size_t>(cores / 4, 1, 2);
  if (config.threads == 0) config.threads = std::max<std::size_t>(1, cores / config.decoders);
  auto params = whisper_context_default_params();
  params.use_gpu = false;
  std::unique_ptr<whisper_context, ModelFree> context(
      whisper_init_from_file_with_params_no_state(config.model_file.c_str(), params));
  if (!context) return std::unexpected("cannot load the Whisper model " + config.model_file.string());
  return std::unique_ptr<SpeechEngine>(new WhisperEngine(std::move(config), std::move(context)));
}

}  // namespace quillmere::backend
