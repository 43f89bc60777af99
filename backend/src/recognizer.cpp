#include "recognizer.hpp"

#include <pocketsphinx.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <sphinxbase/err.h>

#include "pause_cuts.hpp"

namespace quillmere::backend {

namespace {

// pocketsphinx reports through a printf-style callback; only its warnings and errors matter.
__attribute__((format(printf, 3, 4))) void log_sphinx(void*, err_lvl_t level, const char* format, ...) {
  if (level < ERR_WARN) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  if (level == ERR_WARN) {
    spdlog::warn("pocketsphinx: {}", line);
  } else {
    spdlog::error("pocketsphinx: {}", line);
  }
}

// Faint noise on every sample: stretches of exact digital silence (a gated or virtual
// microphone) otherwise take the log of zero energy, which spoils the cepstral mean and with it
// the whole utterance. The same noise for every request, so the same audio gives the same words.
std::vector<std::int16_t> dithered(std::span<const std::int16_t> samples) {
  std::minstd_rand noise(1);
  std::vector<std::int16_t> out(samples.begin(), samples.end());
  for (auto& sample : out) {
    if (noise() % 4 == 0 && sample < std::numeric_limits<std::int16_t>::max()) ++sample;
  }
  return out;
}

// The search, set for dictation and measured on real speech (README, "Backend service"). The
// second, flat pass is left out: it cost time and, on this speech, words. The states searched
// and the words ended per frame are capped and three Gaussians per frame are scored, which
// bounds the time of a hard stretch. The lattice's language weight is lowered to 8, which cost
// nothing and won back words. The phone loop looks 3 frames ahead rather than 5, and the last
// phone of one-phone words gets a narrower beam: fewer words searched for about as many heard.
// The cepstral mean is each part's own, since a part is decoded whole.
constexpr std::pair<const char*, const char*> search_settings[] = {
    {"-fwdflat", "no"},   {"-maxhmmpf", "6000"}, {"-maxwpf", "10"},        {"-topn", "3"},
    {"-bestpathlw", "8"}, {"-pl_window", "3"},   {"-lponlybeam", "1e-20"},
};

}  // namespace

class Decoder {
 public:
  static std::expected<std::unique_ptr<Decoder>, std::string> load(const RecognizerConfig& config) {
    auto hmm = (config.model_dir / "en-us").string();
    auto dict = (config.model_dir / "cmudict-en-us.dict").string();
    auto lm = (config.model_dir / "en-us.lm.bin").string();
    const char* source_flag = config.grammar ? "-jsgf" : "-lm";
    auto source = config.grammar ? config.grammar->string() : lm;
    // No dither here: pocketsphinx draws it from one generator shared by every decoder, so the
    // words would depend on what was decoded before; `dithered` adds it per part instead.
    std::vector<const char*> args{"-hmm", hmm.c_str(), "-dict", dict.c_str(), source_flag, source.c_str()};
    for (const auto& [flag, value] : search_settings) args.insert(args.end(), {flag, value});
    cmd_ln_t* settings =
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(args.size()), const_cast<char**>(args.data()), TRUE);
    if (!settings) return std::unexpected("invalid decoder settings for model " + config.model_dir.string());
    ps_decoder_t* decoder = ps_init(settings);
    if (!decoder) {
      cmd_ln_free_r(settings);
      return std::unexpected("cannot load the speech model from " + config.model_dir.string() +
                             (config.grammar ? " with grammar " + config.grammar->string() : ""));
    }
    return std::unique_ptr<Decoder>(new Decoder(settings, decoder));
  }

  ~Decoder() {
    ps_free(decoder_);
    cmd_ln_free_r(settings_);
  }

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::expected<std::string, std::string> decode(std::span<const std::int16_t> samples) {
    // A new stream resets the noise levels, which would otherwise carry one request's audio
    // into the next.
    if (ps_start_stream(decoder_) < 0 || ps_start_utt(decoder_) < 0) {
      return std::unexpected("decoder failed to start");
    }
    // The whole part at once, so the cepstral mean is the part's own rather than a running one.
    if (ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE) < 0) {
      ps_end_utt(decoder_);
      return std::unexpected("decoder failed on the audio");
    }
    if (ps_end_utt(decoder_) < 0) return std::unexpected("decoder failed to finish");
    int32 score = 0;
    const char* words = ps_get_hyp(decoder_, &score);
    return std::string(words ? words : "");
  }

 private:
  Decoder(cmd_ln_t* settings, ps_decoder_t* decoder) : settings_(settings), decoder_(decoder) {}

  cmd_ln_t* settings_;
  ps_decoder_t* decoder_;
};

Recognizer::Recognizer(RecognizerConfig config)
    : config_(std::move(config)),
      decoders_(
          [this]() {
            std::lock_guard one_at_a_time(loading_);
            // A stop soon after the start need not wait for the loads still queued.
            if (stopping_) return std::expected<std::unique_ptr<Decoder>, std::string>(std::unexpected("stopping"));
            auto decoder = Decoder::load(config_);
            if (!decoder) spdlog::error("cannot load another speech decoder: {}", decoder.error());
            if (decoder && !stopping_) spdlog::info("loaded another speech decoder");
            return decoder;
          },
          [](Decoder& decoder, const std::vector<std::int16_t>& part) { return decoder.decode(part); },
          config_.max_decoders, config_.admission) {}

Recognizer::~Recognizer() { stopping_ = true; }

std::expected<std::unique_ptr<Recognizer>, std::string> Recognizer::create(RecognizerConfig config) {
  // Without a log file the decoder's settings dump is skipped; the callback still gets messages.
  err_set_logfp(nullptr);
  err_set_callback(log_sphinx, nullptr);
  auto first = Decoder::load(config);
  if (!first) return std::unexpected(first.error());
  std::unique_ptr<Recognizer> recognizer(new Recognizer(std::move(config)));
  recognizer->decoders_.add_worker(std::move(*first));
  // The others load one after another while the service already listens, so a long recording
  // cut in parts soon after a start does not wait for them.
  recognizer->decoders_.fill();
  return recognizer;
}

std::expected<std::string, RecognitionError> Recognizer::transcribe(std::span<const std::int16_t> samples,
                                                                    const std::string& client) {
  auto started = std::chrono::steady_clock::now();
  // Each part dithered on its own, so a part gets the words it would get if sent alone.
  std::vector<std::vector<std::int16_t>> audio;
  if (config_.grammar) {
    // A grammar's phrase cut in two would match neither half.
    if (!samples.empty()) audio.push_back(dithered(samples));
  } else {
    for (auto range : cut_at_pauses(samples, CutRules{.decoders = config_.max_decoders}))
      audio.push_back(dithered(samples.subspan(range.begin, range.end - range.begin)));
  }
  const auto part_count = audio.size();
  auto words = decoders_.run(std::move(audio), client, samples.size());
  if (!words) return std::unexpected(RecognitionError{words.error().kind, words.error().message});
  std::string text;
  for (const auto& part : *words) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto audio_seconds = static_cast<double>(samples.size()) / 16000.0;
  spdlog::info("recognised {:.2f} s of audio in {} part{} in {:.3f} s ({:.3f} s per second of audio)", audio_seconds,
               part_count, part_count == 1 ? "" : "s", seconds, audio_seconds > 0 ? seconds / audio_seconds : 0.0);
  return text;
}

}  // namespace quillmere::backend
