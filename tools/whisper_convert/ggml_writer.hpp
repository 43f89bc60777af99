#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "whisper_weights.hpp"

namespace quillmere::whisper_convert {

constexpr std::uint32_t ggml_file_magic = 0x67676d6c;  // "ggml"

// Everything whisper.cpp's loader reads, in its order.
struct WhisperFile {
  WhisperHparams hparams{};
  std::int32_t filter_mels = 0, filter_bins = 0;
  std::vector<float> filters;
  std::vector<std::string> tokens;
  std::vector<GgmlTensor> tensors;
};

// Writes the file and returns its size in bytes; removes a partly written file on failure.
std::expected<std::uintmax_t, std::string> write_whisper_file(const WhisperFile& file,
                                                              const std::filesystem::path& path);

float float16_to_float32(std::uint16_t half);

}  // namespace quillmere::whisper_convert
