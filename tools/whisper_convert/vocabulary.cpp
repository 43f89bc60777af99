#include "vocabulary.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "byte_level.hpp"
#include "text.hpp"

namespace quillmere::whisper_convert {
namespace {

// whisper.cpp's own rule: the multilingual vocabularies have one token more than the English one
// (51864), and every token beyond the fixed ones is a language.
constexpr std::size_t english_vocabulary = 51864;
constexpr std::size_t tokens_without_languages = 51765;
constexpr std::size_t timestamps = 1501;  // 0.00 .. 30.00 s

struct Layout {
  std::size_t end_of_text, start_of_transcript, languages, after_languages;
};

Layout layout_for(std::size_t n_vocab, bool multilingual) {
  const std::size_t end_of_text = multilingual ? 50257 : 50256;
  const std::size_t languages = n_vocab - tokens_without_languages - (multilingual ? 1 : 0);
  return {end_of_text, end_of_text + 1, languages, end_of_text + 2 + languages};
}

// Two or three lower-case letters: <|en|>, <|haw|>.
bool is_language_token(const std::string& token) {
  return (token.size() == 6 || token.size() == 7) && token.starts_with("<|") && token.ends_with("|>") &&
         token.find_first_not_of("abcdefghijklmnopqrstuvwxyz", 2) == token.size() - 2;
}

std::expected<void, std::string> check_special_tokens(const std::vector<std::string>& lines, const Layout& at) {
  const auto expect = [&](std::size_t id, std::string_view token) -> std::expected<void, std::string> {
    if (lines[id] != token) {
      return std::unexpected(
          concat("vocabulary.txt has '", lines[id], "' at token ", id, "; whisper.cpp expects '", token, "' there"));
    }
    return {};
  };
  if (auto ok = expect(at.end_of_text, "<|endoftext|>"); !ok) return ok;
  if (auto ok = expect(at.start_of_transcript, "<|startoftranscript|>"); !ok) return ok;
  for (std::size_t id = at.start_of_transcript + 1; id < at.after_languages; ++id) {
    if (!is_language_token(lines[id])) {
      return std::unexpected(
          concat("vocabulary.txt has '", lines[id], "' at token ", id, ", where whisper.cpp expects a language"));
    }
  }
  std::size_t id = at.after_languages;
  for (std::string_view token : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                                 "<|nocaptions|>", "<|notimestamps|>", "<|0.00|>"}) {
    if (auto ok = expect(id++, token); !ok) return ok;
  }
  if (lines.size() - (id - 1) != timestamps) {
    return std::unexpected(
        concat("vocabulary.txt has ", lines.size() - (id - 1), " timestamp tokens, whisper.cpp expects ", timestamps));
  }
  return {};
}

// config.json names the language tokens; whisper.cpp takes them from the layout instead, so the
// two must agree.
std::expected<void, std::string> check_config(const nlohmann::json& config, const Layout& at, bool multilingual) {
  const auto lang_ids = config.find("lang_ids");
  if (!config.is_object() || lang_ids == config.end() || !lang_ids->is_array()) {
    return std::unexpected("config.json has no list 'lang_ids'");
  }
  std::vector<std::size_t> ids;
  for (const auto& id : *lang_ids) {
    const bool language = id.is_number_unsigned() && id.get<std::size_t>() > at.start_of_transcript &&
                          id.get<std::size_t>() < at.after_languages;
    if (!language) return std::unexpected(concat("config.json: lang_ids holds ", id.dump(), ", not a language token"));
    ids.push_back(id.get<std::size_t>());
  }
  if (multilingual) {
    for (std::size_t i = 0; i < at.languages; ++i) {
      if (i >= ids.size() || ids[i] != at.start_of_transcript + 1 + i) {
        return std::unexpected(
            concat("config.json: lang_ids are not the ", at.languages, " tokens after <|startoftranscript|>"));
      }
    }
    if (ids.size() != at.languages) {
      return std::unexpected(concat("config.json: ", ids.size(), " lang_ids for ", at.languages, " languages"));
    }
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(concat("cannot read ", path.string()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  if (in.bad()) return std::unexpected(concat("cannot read ", path.string()));
  return lines;
}

}  // namespace

std::expected<WhisperVocabulary, std::string> parse_vocabulary(const std::vector<std::string>& lines,
                                                               const nlohmann::json& config, std::size_t n_vocab) {
  if (lines.size() != n_vocab) {
    return std::unexpected(concat("vocabulary.txt has ", lines.size(), " tokens, the model's embeddings ", n_vocab));
  }
  if (n_vocab < english_vocabulary) {
    return std::unexpected(
        concat("a vocabulary of ", n_vocab, " tokens is smaller than any Whisper model's (", english_vocabulary, ")"));
  }
  const bool multilingual = n_vocab > english_vocabulary;
  const Layout at = layout_for(n_vocab, multilingual);
  if (auto ok = check_special_tokens(lines, at); !ok) return std::unexpected(ok.error());
  if (auto ok = check_config(config, at, multilingual); !ok) return std::unexpected(ok.error());

  WhisperVocabulary vocabulary{.ordinary = {}, .size = n_vocab, .multilingual = multilingual};
  for (std::size_t id = 0; id < at.end_of_text; ++id) {
    auto bytes = decode_byte_level(lines[id]);
    if (!bytes) return std::unexpected(concat("vocabulary.txt, token ", id, ": ", bytes.error()));
    vocabulary.ordinary.push_back(std::move(*bytes));
  }
  return vocabulary;
}

std::expected<WhisperVocabulary, std::string> read_vocabulary(const std::filesystem::path& vocabulary,
                                                              const std::filesystem::path& config,
                                                              std::size_t n_vocab) {
  auto lines = read_lines(vocabulary);
  if (!lines) return std::unexpected(lines.error());
  std::ifstream config_in(config);
  if (!config_in) return std::unexpected(concat("cannot read ", config.string()));
  const auto json = nlohmann::json::parse(config_in, nullptr, false);
  if (json.is_discarded()) return std::unexpected(concat(config.string(), " is not valid JSON"));
  return parse_vocabulary(*lines, json, n_vocab);
}

}  // namespace quillmere::whisper_convert
