#include "languages.hpp"

#include <algorithm>
#include <cctype>

namespace quillmere::backend {

bool is_language_code(std::string_view code) {
  return code.size() <= 35 && std::ranges::all_of(code, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

std::string primary_language(std::string_view code) {
  std::string primary(code.substr(0, code.find_first_of("-_")));
  std::ranges::transform(primary, primary.begin(),
                         [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return primary;
}

}  // namespace quillmere::backend
