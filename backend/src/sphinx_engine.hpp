#pragma once
// pocketsphinx: English only, with its full language model or a JSGF grammar in its place (the
// deterministic recognition of tests). A decoder holds its own copy of the model, about 95 MB
// with the full one, and takes half a second to load.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "speech_engine.hpp"

namespace quillmere::backend {

struct SphinxConfig {
  std::filesystem::path model_dir;               // holds en-us/, en-us.lm.bin and cmudict-en-us.dict
  std::optional<std::filesystem::path> grammar;  // a JSGF grammar in place of the language model
  std::size_t decoders = 4;
};

// Loads one decoder now, so that a broken model or grammar is named at start.
std::expected<std::unique_ptr<SpeechEngine>, std::string> make_sphinx_engine(SphinxConfig config);

}  // namespace quillmere::backend
