#pragma once

#include <sstream>
#include <string>

namespace quillmere::whisper_convert {

// Messages from their pieces (g++ 12 has no std::format).
template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

}  // namespace quillmere::whisper_convert
