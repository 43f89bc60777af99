#pragma once
// What the recogniser needs of a speech engine: how to cut a recording, which languages its model
// can do, and decoders (not safe to share between threads) that turn a part's samples into words.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pause_cuts.hpp"

namespace quillmere::backend {

struct SpeechRequest {
  std::string language;          // a language code as the client sent it ("de", "pt-BR"); empty: none given
  bool strict_language = false;  // keep to `language` rather than take it as a hint
  std::string initial_prompt;    // words the speaker is likely to use
};

struct PartText {
  std::string text;
  std::string language;  // what the part was decoded as ("de"); empty when the engine cannot tell
};

class EngineDecoder {
 public:
  virtual ~EngineDecoder() = default;
  virtual std::expected<PartText, std::string> decode(std::span<const std::int16_t> samples,
                                                      const SpeechRequest& request) = 0;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual std::string name() const = 0;   // "whisper.cpp 1.8.5", "pocketsphinx"
  virtual std::string model() const = 0;  // the model's file or folder
  // The refusal of a language that the model cannot do, before any audio is decoded.
  virtual std::expected<void, std::string> check_language(const SpeechRequest& request) const = 0;
  // Cuts for a recording's parts; none: a recording is decoded whole.
  virtual std::optional<CutRules> cut_rules() const = 0;
  // How many decoders serve at once.
  virtual std::size_t decoders() const = 0;
  // Called from several threads at once.
  virtual std::expected<std::unique_ptr<EngineDecoder>, std::string> make_decoder() = 0;
};

}  // namespace quillmere::backend
