// The benchmark's scoring must count errors as the real-speech set's own script counts them, or
// its error rates cannot be compared with the ones measured before.
#include <gtest/gtest.h>

#include "support/word_error_rate.hpp"

namespace quillmere::test {
namespace {

TEST(WordErrorRate, NormalisesAsTheSetsScriptDoes) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Hello, World!", {"hello", "world"}},
      {"cold-hearted and/or ill_disposed", {"cold", "hearted", "and", "or", "ill", "disposed"}},
      {"neighbor's 'tis dogs' rock'n'roll", {"neighbor's", "tis", "dogs", "rock'n'roll"}},
      {"don''t", {"don", "t"}},
      {"10 1813 0 100 999999",
       {"ten", "one", "thousand", "eight", "hundred", "thirteen", "zero", "one", "hundred", "nine", "hundred", "ninety",
        "nine", "thousand", "nine", "hundred", "ninety", "nine"}},
      {"1000000 3rd", {"1000000", "3rd"}},
      {"  tabs\tand\nlines  ", {"tabs", "and", "lines"}},
      // Letters and case of every script; their punctuation separates words.
      {"¿Qué TAL? «Ça» Привет, Аня… Über", {"qué", "tal", "ça", "привет", "аня", "über"}},
      {"l'homme l’homme dell'Età", {"l'homme", "l", "homme", "dell'età"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised_words(c.text), c.words) << c.text;
}

TEST(WordErrorRate, CountsSubstitutionsDeletionsAndInsertions) {
  struct Case {
    const char* reference;
    const char* hypothesis;
    std::size_t substitutions, deletions, insertions, words;
  };
  const Case cases[] = {
      {"the cat sat", "The cat sat.", 0, 0, 0, 3},
      {"the cat sat", "the dog sat", 1, 0, 0, 3},
      {"the cat sat", "the sat", 0, 1, 0, 3},
      {"the cat sat", "the cat sat down", 0, 0, 1, 3},
      {"the cat sat", "", 0, 3, 0, 3},
      {"", "words", 0, 0, 1, 0},
      {"ten cats", "10 cats", 0, 0, 0, 2},
      {"a b c d", "b c d e", 0, 1, 1, 4},
  };
  for (const auto& c : cases) {
    auto errors = word_errors(c.reference, c.hypothesis);
    EXPECT_EQ(errors.substitutions, c.substitutions) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(errors.deletions, c.deletions) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(errors.insertions, c.insertions) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(errors.reference_size, c.words) << c.reference;
  }
}

TEST(WordErrorRate, ScoresCharactersForLanguagesWrittenWithoutSpaces) {
  struct Case {
    const char* reference;
    const char* hypothesis;
    std::size_t substitutions, deletions, insertions, characters;
  };
  const Case cases[] = {
      {"中国，你好。", "中国 你好", 0, 0, 0, 4},  // punctuation and spaces are not scored
      {"東京タワー", "東京タワ", 0, 1, 0, 5},     // a kana, even the long-vowel mark, is a character
      {"2011 年", "二零一一年", 4, 0, 0, 5},      // digits stay as written
      {"ＡＢＣ abc", "ａｂｃ ABC", 0, 0, 0, 6},   // lower case, full width too
      {"日本", "日\xff本語", 0, 0, 1, 2},         // a broken byte is dropped, not a letter
      {"今日は", "", 0, 3, 0, 3},
  };
  for (const auto& c : cases) {
    auto errors = character_errors(c.reference, c.hypothesis);
    EXPECT_EQ(errors.substitutions, c.substitutions) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(errors.deletions, c.deletions) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(errors.insertions, c.insertions) << c.reference << " / " << c.hypothesis;
    EXPECT_EQ(errors.reference_size, c.characters) << c.reference;
  }
}

}  // namespace
}  // namespace quillmere::test
