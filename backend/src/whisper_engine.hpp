#pragma once
// whisper.cpp: one model in memory, shared by every decoder; a part being decoded has a decoding
// state of its own (caches and buffers, about 170 MB with the base model). Multilingual models
// detect the language or keep to the one asked for, English-only ones (".en") do English alone.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "speech_engine.hpp"

namespace quillmere::backend {

struct WhisperConfig {
  std::filesystem::path model_file;  // a whisper.cpp (ggml) model file
  std::size_t decoders = 0;          // 0: from the machine's cores
  std::size_t threads = 0;           // per decoder; 0: from the machine's cores
};

// Loads the model now, so that a broken or missing file is named at start.
std::expected<std::unique_ptr<SpeechEngine>, std::string> make_whisper_engine(WhisperConfig config);

}  // namespace quillmere::backend
