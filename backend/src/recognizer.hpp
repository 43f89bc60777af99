#pragma once
// Speech recognition with pocketsphinx. A decoder is not safe to share between threads and
// loading one takes half a second, so decoders are kept in a small pool: each request borrows
// one, and at most `max_decoders` exist at a time.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmere::backend {

struct RecognizerConfig {
  std::filesystem::path model_dir;               // holds en-us/, en-us.lm.bin and cmudict-en-us.dict
  std::optional<std::filesystem::path> grammar;  // a JSGF grammar in place of the language model
  std::size_t max_decoders = 4;
};

class Decoder;

class Recognizer {
 public:
  // Loads the first decoder now, so a broken model or grammar stops the service at start.
  static std::expected<std::unique_ptr<Recognizer>, std::string> create(RecognizerConfig config);
  ~Recognizer();

  // 16 kHz mono samples in, the words heard out (empty when none).
  std::expected<std::string, std::string> transcribe(std::span<const std::int16_t> samples);

 private:
  explicit Recognizer(RecognizerConfig config);
  std::expected<std::unique_ptr<Decoder>, std::string> borrow();
  void give_back(std::unique_ptr<Decoder> decoder);

  RecognizerConfig config_;
  std::mutex mutex_;
  std::mutex loading_;  // one decoder loads at a time; pocketsphinx's loaders share C globals
  std::condition_variable idle_changed_;
  std::vector<std::unique_ptr<Decoder>> idle_;
  std::size_t existing_ = 0;
};

}  // namespace quillmere::backend
