#include "asr/provider.hpp"

namespace quillmere {

std::string to_string(const AsrError& error) {
  switch (error.kind()) {
    case AsrError::Kind::Network: return "Network error: " + error.text_;
    case AsrError::Kind::AudioTooShort: return "Audio too short (minimum 1 second required)";
  }
  return {};
}

}  // namespace quillmere
