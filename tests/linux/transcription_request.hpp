#pragma once
// A transcription request as the program sends it: the WAV upload and the language, as a
// multipart form.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"

namespace quillmere::test {

inline HttpRequest transcription_request(const std::string& base_url, std::string wav) {
  return {.method = HttpMethod::post,
          .url = base_url + "/api/v1/asr/transcribe",
          .headers = {{"X-Device-Id", "test-device"}},
          .body = HttpForm{HttpFileField{"audio_file", "audio.wav", "audio/wav", std::move(wav)},
                           HttpTextField{"language", "en"}}};
}

// The words of a 200 answer, else what went wrong.
inline std::string words_or_failure(const HttpResult& answer) {
  if (!answer) return "(failed: " + answer.error().message + ")";
  const auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || !body.is_object() || !body.contains("text")) {
    return "(status " + std::to_string(answer->status) + ": " + answer->body + ")";
  }
  return body["text"].get<std::string>();
}

}  // namespace quillmere::test
