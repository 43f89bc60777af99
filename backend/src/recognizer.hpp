#pragma once
// Speech recognition with one engine: a recording is cut at its pauses as the engine wants and
// the parts are recognised at once on its decoders, their words joined in order. The parts of all
// requests take turns on the decoders, made up to the engine's number in the background after
// the first, client by client, and what a client and all of them may have in flight is bounded
// by `admission`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fair_scheduler.hpp"
#include "speech_engine.hpp"

namespace quillmere::backend {

struct RecognitionError {
  enum class Kind { unsupported_language, client_over_limit, full, stopping, failed } kind;
  std::string message;
};

struct Transcription {
  std::string text;
  std::string language;  // what the first part with words was decoded as; empty when unknown
};

// A part owns its samples and request: at a stop its request may be answered, and its samples
// freed, while a decoder is still on it.
struct EnginePart {
  std::vector<std::int16_t> samples;
  SpeechRequest request;
};

class Recognizer {
 public:
  // Makes the engine's first decoder now, so that a broken model stops the service at start.
  static std::expected<std::unique_ptr<Recognizer>, std::string> create(std::unique_ptr<SpeechEngine> engine,
                                                                        AdmissionLimits admission = {});
  ~Recognizer();

  const SpeechEngine& engine() const { return *engine_; }

  // 16 kHz mono samples in, the words heard out (empty when none). The same samples and request
  // give the same words whatever came before. `client` names whose turns the parts take.
  std::expected<Transcription, RecognitionError> transcribe(std::span<const std::int16_t> samples,
                                                            const SpeechRequest& request, const std::string& client);

  // For a stop: see FairScheduler::finish_by.
  void finish_by(std::chrono::steady_clock::time_point deadline) { decoders_.finish_by(deadline); }

 private:
  Recognizer(std::unique_ptr<SpeechEngine> engine, AdmissionLimits admission);

  std::unique_ptr<SpeechEngine> engine_;
  std::atomic<bool> stopping_ = false;
  FairScheduler<EngineDecoder, EnginePart, PartText> decoders_;
};

}  // namespace quillmere::backend
