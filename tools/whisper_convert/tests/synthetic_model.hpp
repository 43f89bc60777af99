#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ct2_model.hpp"

namespace quillmere::whisper_convert::testing {

// GPT-2's byte-level form of raw bytes, written from its definition for the tests.
std::string encode_byte_level(std::string_view bytes);

struct SyntheticVariable {
  std::vector<std::uint32_t> dims;
  Ct2Type type = Ct2Type::float16;
  std::vector<std::byte> data;
};

// A CTranslate2 WhisperSpec model with one layer each side and tiny dimensions, and its vocabulary
// and config, to be changed by a test before it is written out.
struct SyntheticModel {
  static constexpr std::uint32_t state = 8, heads = 2, mels = 4, audio_ctx = 6, text_ctx = 5;

  std::uint32_t version = 6;
  std::string spec = "WhisperSpec";
  std::uint32_t revision = 3;
  std::map<std::string, SyntheticVariable> variables;
  std::vector<std::pair<std::string, std::string>> aliases;
  std::vector<std::string> vocabulary;
  nlohmann::json config;

  std::size_t n_vocab() const { return variables.at("decoder/embeddings/weight").dims[0]; }
  std::vector<std::byte> serialise() const;
};

SyntheticModel make_synthetic_model(bool multilingual);

// A float16 variable of the given shape filled with finite values distinct from any other's.
SyntheticVariable float16_variable(std::vector<std::uint32_t> dims, std::uint32_t seed);
SyntheticVariable scalar_variable(Ct2Type type, std::int64_t value);

}  // namespace quillmere::whisper_convert::testing
