#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillmere::whisper_convert {

// whisper.cpp makes the special tokens itself from n_vocab and expects them where Whisper's
// tokenizers put them; only the ordinary tokens before <|endoftext|> go into its file, as raw bytes.
struct WhisperVocabulary {
  std::vector<std::string> ordinary;  // raw bytes, ids 0 .. end_of_text-1
  std::size_t size = 0;               // every token, the special ones included
  bool multilingual = false;
};

// Reads vocabulary.txt (one token a line, byte-level form) for a model of n_vocab tokens and checks
// it and config.json against the layout whisper.cpp assumes.
std::expected<WhisperVocabulary, std::string> read_vocabulary(const std::filesystem::path& vocabulary,
                                                              const std::filesystem::path& config, std::size_t n_vocab);
std::expected<WhisperVocabulary, std::string> parse_vocabulary(const std::vector<std::string>& lines,
                                                               const nlohmann::json& config, std::size_t n_vocab);

}  // namespace quillmere::whisper_convert
