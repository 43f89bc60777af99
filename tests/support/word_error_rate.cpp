#include "support/word_error_rate.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <stdexcept>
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

bool is_lower_letter(char32_t c) { return c >= U'a' && c <= U'z'; }

// Unicode's letters, digits and case as glibc's C.UTF-8 has them: the same as Python's, which
// the set's script uses, for every language in the set.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (!locale) throw std::runtime_error("the C.UTF-8 locale is missing; scoring needs it for letters and case");
  return locale;
}

bool is_letter_or_digit(char32_t c) { return iswalnum_l(static_cast<wint_t>(c), unicode_ctype()) != 0; }

// Code points in lower case; a byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::u32string lower_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
      if ((next & 0xc0) != 0x80) length = 0;
      code = (code << 6) | (next & 0x3f);
    }
    if (length == 0) {
      out.push_back(U'\uFFFD');
      ++at;
      continue;
    }
    out.push_back(static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), unicode_ctype())));
    at += length;
  }
  return out;
}

std::string utf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Each cell: total cost, then substitutions, deletions, insertions; ties are broken the same
// way as the set's script breaks them (smallest tuple), so the counts match it.
template <class Sequence>
TranscriptErrors aligned(const Sequence& ref, const Sequence& hyp) {
  using Cell = std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>;
  std::vector<Cell> previous;
  for (std::size_t j = 0; j <= hyp.size(); ++j) previous.emplace_back(j, 0, 0, j);
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::vector<Cell> current{Cell{i, 0, i, 0}};
    current.reserve(hyp.size() + 1);
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      auto [dc, ds, dd, di] = previous[j - 1];
      Cell diagonal = ref[i - 1] == hyp[j - 1] ? previous[j - 1] : Cell{dc + 1, ds + 1, dd, di};
      auto [uc, us, ud, ui] = previous[j];
      auto [lc, ls, ld, li] = current.back();
      current.push_back(std::min({diagonal, Cell{uc + 1, us, ud + 1, ui}, Cell{lc + 1, ls, ld, li + 1}}));
    }
    previous = std::move(current);
  }
  auto [cost, substitutions, deletions, insertions] = previous[hyp.size()];
  return {substitutions, deletions, insertions, ref.size()};
}

}  // namespace

double TranscriptErrors::rate() const {
  return reference_size ? static_cast<double>(errors()) / static_cast<double>(reference_size) : 0.0;
}

TranscriptErrors& TranscriptErrors::operator+=(const TranscriptErrors& other) {
  substitutions += other.substitutions;
  deletions += other.deletions;
  insertions += other.insertions;
  reference_size += other.reference_size;
  return *this;
}

std::vector<std::string> normalised_words(std::string_view text) {
  const auto lower = lower_code_points(text);
  std::vector<std::string> words;
  std::u32string token;
  auto end_token = [&] {
    if (token.empty()) return;
    if (token.size() <= 6 && std::ranges::all_of(token, [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
      number_words(static_cast<unsigned>(std::stoul(utf8(token))), words);
    } else {
      words.push_back(utf8(token));
    }
    token.clear();
  };
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char32_t c = lower[i];
    const bool apostrophe_in_word =
        c == U'\'' && i > 0 && is_lower_letter(lower[i - 1]) && i + 1 < lower.size() && is_lower_letter(lower[i + 1]);
    if (is_letter_or_digit(c) || apostrophe_in_word) {
      token.push_back(c);
    } else {
      end_token();
    }
  }
  end_token();
  return words;
}

std::u32string normalised_characters(std::string_view text) {
  auto characters = lower_code_points(text);
  std::erase_if(characters, [](char32_t c) { return !is_letter_or_digit(c); });
  return characters;
}

TranscriptErrors word_errors(std::string_view reference, std::string_view hypothesis) {
  return aligned(normalised_words(reference), normalised_words(hypothesis));
}

TranscriptErrors character_errors(std::string_view reference, std::string_view hypothesis) {
  return aligned(normalised_characters(reference), normalised_characters(hypothesis));
}

}  // namespace quillmere::test
