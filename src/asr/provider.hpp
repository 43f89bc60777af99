#pragma once
// The error of the audio capture: every failure of the capture itself is a Network error
// carrying the recorder's text; a capture too short to transcribe is AudioTooShort.

#include <string>
#include <utility>

namespace quillmere {

class AsrError {
 public:
  enum class Kind { Network, AudioTooShort };

  static AsrError network(std::string text) { return AsrError(Kind::Network, std::move(text)); }
  static AsrError audio_too_short() { return AsrError(Kind::AudioTooShort, {}); }

  Kind kind() const { return kind_; }
  bool operator==(const AsrError&) const = default;

 private:
  AsrError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  friend std::string to_string(const AsrError& error);

  Kind kind_;
  std::string text_;
};

// "Network error: {text}" or "Audio too short (minimum 1 second required)".
std::string to_string(const AsrError& error);

}  // namespace quillmere
