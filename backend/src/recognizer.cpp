#include "recognizer.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "pause_cuts.hpp"

namespace quillmere::backend {

namespace {

RecognitionError::Kind kind_of(JobFailure failure) {
  switch (failure) {
    case JobFailure::client_over_limit: return RecognitionError::Kind::client_over_limit;
    case JobFailure::full: return RecognitionError::Kind::full;
    case JobFailure::stopping: return RecognitionError::Kind::stopping;
    case JobFailure::load_failed:
    case JobFailure::part_failed: break;
  }
  return RecognitionError::Kind::failed;
}

}  // namespace

Recognizer::Recognizer(std::unique_ptr<SpeechEngine> engine, AdmissionLimits admission)
    : engine_(std::move(engine)),
      decoders_(
          [this]() -> std::expected<std::unique_ptr<EngineDecoder>, std::string> {
            // A stop soon after the start need not wait for the loads still queued.
            if (stopping_) return std::unexpected("stopping");
            auto decoder = engine_->make_decoder();
            if (!decoder) spdlog::error("cannot make another speech decoder: {}", decoder.error());
            if (decoder && !stopping_) spdlog::info("loaded another speech decoder");
            return decoder;
          },
          [](EngineDecoder& decoder, const EnginePart& part) { return decoder.decode(part.samples, part.request); },
          engine_->decoders(), admission) {}

Recognizer::~Recognizer() { stopping_ = true; }

std::expected<std::unique_ptr<Recognizer>, std::string> Recognizer::create(std::unique_ptr<SpeechEngine> engine,
                                                                           AdmissionLimits admission) {
  auto first = engine->make_decoder();
  if (!first) return std::unexpected(first.error());
  std::unique_ptr<Recognizer> recognizer(new Recognizer(std::move(engine), admission));
  recognizer->decoders_.add_worker(std::move(*first));
  // The others are made one after another while the service already listens, so a long
  // recording cut in parts soon after a start does not wait for them.
  recognizer->decoders_.fill();
  return recognizer;
}

std::expected<Transcription, RecognitionError> Recognizer::transcribe(std::span<const std::int16_t> samples,
                                                                      const SpeechRequest& request,
                                                                      const std::string& client) {
  if (auto language = engine_->check_language(request); !language) {
    return std::unexpected(RecognitionError{RecognitionError::Kind::unsupported_language, language.error()});
  }
  auto started = std::chrono::steady_clock::now();
  std::vector<EnginePart> parts;
  if (auto rules = engine_->cut_rules()) {
    for (auto range : cut_at_pauses(samples, *rules))
      parts.push_back({{samples.begin() + static_cast<std::ptrdiff_t>(range.begin),
                        samples.begin() + static_cast<std::ptrdiff_t>(range.end)},
                       request});
  } else if (!samples.empty()) {
    parts.push_back({{samples.begin(), samples.end()}, request});
  }
  const auto part_count = parts.size();
  auto words = decoders_.run(std::move(parts), client, samples.size());
  if (!words) return std::unexpected(RecognitionError{kind_of(words.error().kind), words.error().message});
  Transcription result;
  for (const auto& part : *words) {
    if (part.text.empty()) continue;
    if (!result.text.empty()) result.text += ' ';
    result.text += part.text;
    if (result.language.empty()) result.language = part.language;
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto audio_seconds = static_cast<double>(samples.size()) / 16000.0;
  spdlog::info("recognised {:.2f} s of audio in {} part{} in {:.3f} s ({:.3f} s per second of audio)", audio_seconds,
               part_count, part_count == 1 ? "" : "s", seconds, audio_seconds > 0 ? seconds / audio_seconds : 0.0);
  return result;
}

}  // namespace quillmere::backend
