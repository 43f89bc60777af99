#pragma once
// Word errors of a transcript against its reference, scored the way the real-speech set's own
// script scores them: lower case, punctuation dropped, digit strings spelled out, then a
// word-level minimum-edit alignment.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

struct WordErrors {
  std::size_t substitutions = 0;
  std::size_t deletions = 0;
  std::size_t insertions = 0;
  std::size_t reference_words = 0;

  std::size_t errors() const { return substitutions + deletions + insertions; }
  WordErrors& operator+=(const WordErrors& other);
};

// Lower case; '-', '/' and '_' split words; other characters that are neither letters, digits,
// apostrophes nor white space are dropped, and so is an apostrophe that is not between two
// letters; a token of at most six digits becomes its cardinal number in words.
std::vector<std::string> normalised_words(std::string_view text);

WordErrors word_errors(std::string_view reference, std::string_view hypothesis);

}  // namespace quillmere::test
