#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "whisper_weights.hpp"

namespace quillmere::whisper_convert {

struct ConvertRequest {
  std::vector<std::filesystem::path> model_parts;  // model.bin, concatenated in order
  std::filesystem::path config, vocabulary, output;
};

struct ConvertSummary {
  WhisperHparams hparams{};
  std::uintmax_t bytes = 0;
};

// Converts a CTranslate2 Whisper model into a whisper.cpp (ggml) model file; writes nothing unless
// every check passes.
std::expected<ConvertSummary, std::string> convert(const ConvertRequest& request);

}  // namespace quillmere::whisper_convert
