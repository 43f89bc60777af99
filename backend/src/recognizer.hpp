#pragma once
// Speech recognition with pocketsphinx. A recording is cut at its pauses and the parts are
// recognised at once on a few decoders, their words joined in order. A decoder is not safe to
// share between threads and loading one takes half a second, so `max_decoders` exist, loaded in
// the background after the first (about 95 MB each with the full model); the parts of all
// requests take turns on them, client by client, and what a client and all of them may have in
// flight is bounded by `admission`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fair_scheduler.hpp"

namespace quillmere::backend {

struct RecognizerConfig {
  std::filesystem::path model_dir;               // holds en-us/, en-us.lm.bin and cmudict-en-us.dict
  std::optional<std::filesystem::path> grammar;  // a JSGF grammar in place of the language model
  std::size_t max_decoders = 4;
  AdmissionLimits admission{};  // weighed in samples
};

struct RecognitionError {
  JobFailure kind;
  std::string message;
};

class Decoder;

class Recognizer {
 public:
  // Loads the first decoder now, so a broken model or grammar stops the service at start, and the
  // others in the background.
  static std::expected<std::unique_ptr<Recognizer>, std::string> create(RecognizerConfig config);
  ~Recognizer();

  // 16 kHz mono samples in, the words heard out (empty when none). The same samples give the
  // same words whatever came before. `client` names whose turns the parts take.
  std::expected<std::string, RecognitionError> transcribe(std::span<const std::int16_t> samples,
                                                          const std::string& client);

  // For a stop: see FairScheduler::finish_by.
  void finish_by(std::chrono::steady_clock::time_point deadline) { decoders_.finish_by(deadline); }

 private:
  explicit Recognizer(RecognizerConfig config);

  RecognizerConfig config_;
  std::mutex loading_;  // one decoder loads at a time; pocketsphinx's loaders share C globals
  std::atomic<bool> stopping_ = false;
  FairScheduler<Decoder, std::vector<std::int16_t>, std::string> decoders_;
};

}  // namespace quillmere::backend
