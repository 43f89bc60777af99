#include "support/word_error_rate.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>

namespace quillmere::test {

namespace {

constexpr std::array<const char*, 20> ones = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                              "fifty", "sixty", "seventy", "eighty", "ninety"};

void under_thousand(unsigned n, std::vector<std::string>& out) {
  if (n >= 100) {
    out.emplace_back(ones[n / 100]);
    out.emplace_back("hundred");
    n %= 100;
    if (n == 0) return;
  }
  if (n < 20) {
    out.emplace_back(ones[n]);
    return;
  }
  out.emplace_back(tens[n / 10]);
  if (n % 10) out.emplace_back(ones[n % 10]);
}

void number_words(unsigned n, std::vector<std::string>& out) {
  if (n < 1000) return under_thousand(n, out);
  under_thousand(n / 1000, out);
  out.emplace_back("thousand");
  if (n % 1000) under_thousand(n % 1000, out);
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// Bytes of UTF-8 sequences count as letters: the references are English, and a word with an
// accent stays one word.
bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

WordErrors& WordErrors::operator+=(const WordErrors& other) {
  substitutions += other.substitutions;
  deletions += other.deletions;
  insertions += other.insertions;
  reference_words += other.reference_words;
  return *this;
}

std::vector<std::string> normalised_words(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  std::string kept = lower;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = lower[i];
    if (c == '\'') {
      bool inside_word =
          i > 0 && is_lower_letter(lower[i - 1]) && i + 1 < lower.size() && is_lower_letter(lower[i + 1]);
      if (!inside_word) kept[i] = ' ';
    } else if (!is_word_char(c) && !std::isspace(static_cast<unsigned char>(c))) {
      kept[i] = ' ';
    }
  }
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < kept.size()) {
    if (std::isspace(static_cast<unsigned char>(kept[at]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < kept.size() && !std::isspace(static_cast<unsigned char>(kept[end]))) ++end;
    std::string token = kept.substr(at, end - at);
    at = end;
    if (token.size() <= 6 && std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; })) {
      number_words(static_cast<unsigned>(std::stoul(token)), words);
    } else {
      words.push_back(std::move(token));
    }
  }
  return words;
}

WordErrors word_errors(std::string_view reference, std::string_view hypothesis) {
  auto ref = normalised_words(reference);
  auto hyp = normalised_words(hypothesis);
  // Each cell: total cost, then substitutions, deletions, insertions; ties are broken the same
  // way as the set's script breaks them (smallest tuple), so the counts match it.
  using Cell = std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>;
  std::vector<Cell> previous(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) previous[j] = {j, 0, 0, j};
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::vector<Cell> current(hyp.size() + 1);
    current[0] = {i, 0, i, 0};
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      auto [dc, ds, dd, di] = previous[j - 1];
      Cell diagonal = ref[i - 1] == hyp[j - 1] ? previous[j - 1] : Cell{dc + 1, ds + 1, dd, di};
      auto [uc, us, ud, ui] = previous[j];
      auto [lc, ls, ld, li] = current[j - 1];
      current[j] = std::min({diagonal, Cell{uc + 1, us, ud + 1, ui}, Cell{lc + 1, ls, ld, li + 1}});
    }
    previous = std::move(current);
  }
  auto [cost, substitutions, deletions, insertions] = previous[hyp.size()];
  return {substitutions, deletions, insertions, ref.size()};
}

}  // namespace quillmere::test
