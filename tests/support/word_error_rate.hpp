#pragma once
// Errors of a transcript against its reference, scored the way the real-speech set's own script
// scores them: on words (lower case, punctuation dropped, digit strings spelled out), or, for
// languages written without spaces (zh, ja), on characters; then a minimum-edit alignment.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

struct TranscriptErrors {
  std::size_t substitutions = 0;
  std::size_t deletions = 0;
  std::size_t insertions = 0;
  std::size_t reference_size = 0;  // words or characters

  std::size_t errors() const { return substitutions + deletions + insertions; }
  // Errors per word or character of the reference; 0 for an empty reference.
  double rate() const;
  TranscriptErrors& operator+=(const TranscriptErrors& other);
};

// Lower case; letters and digits (of any script) make words, and so does an apostrophe between
// two letters a-z; everything else separates them; a token of at most six digits 0-9 becomes
// its cardinal number in English words.
std::vector<std::string> normalised_words(std::string_view text);

// Lower case, letters and digits only (no spaces, no punctuation), digits as written; one
// element per code point.
std::u32string normalised_characters(std::string_view text);

TranscriptErrors word_errors(std::string_view reference, std::string_view hypothesis);
TranscriptErrors character_errors(std::string_view reference, std::string_view hypothesis);

}  // namespace quillmere::test
