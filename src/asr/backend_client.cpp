/*
 * Sends a recorded WAV file to the transcription backend as a multipart POST and turns the reply
 * into trimmed text or a message for the user. The request carries the installation's device
 * identifier in an X-Device-Id header, which is fetched or created before sending. The stop token
 * is handed to the HTTP client's send. warm_up_backend passes the same transcribe URL to the
 * client's warm_up.
 */
#include "asr/backend_client.hpp"

#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "platform/http.hpp"
#include "util/file_read.hpp"
#include "util/http_status.hpp"
#include "util/runtime.hpp"
#include "util/unicode_trim.hpp"

namespace quillmere::asr {
namespace {

constexpr std::string_view transcribe_path = "/api/v1/asr/transcribe";

std::string transcribe_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url).append(transcribe_path);
}

HttpForm transcription_form(std::string bytes, std::string_view language, bool strict_language,
                            std::string_view initial_prompt) {
  // language is always sent, even when empty. strict_language is sent only as "true", and the
  // prompt only when it is non-empty.
  HttpForm form{HttpFileField{"audio_file", "audio.wav", "audio/wav", std::move(bytes)},
                HttpTextField{"language", std::string(language)}};
  if (strict_language) form.emplace_back(HttpTextField{"strict_language", "true"});
  if (!initial_prompt.empty()) form.emplace_back(HttpTextField{"initial_prompt", std::string(initial_prompt)});
  return form;
}

std::string send_failure_text(const HttpError& error, std::string_view base_url) {
  switch (error.kind) {
    case HttpErrorKind::timeout: return "Backend request timed out (30s)";
    case HttpErrorKind::connect: return "Cannot connect to backend at " + std::string(base_url) + ". Is it running?";
    // A cancel gives the shared task_aborted_text instead of a message about the backend.
    case HttpErrorKind::aborted: return task_aborted_text;
    case HttpErrorKind::other: break;
  }
  return "Backend request failed: " + error.message;
}

std::expected<std::string, std::string> text_of_answer(const std::string& body) {
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // A number too large to hold is the reader's out_of_range, not a parse_error.
    return std::unexpected(std::string("Invalid JSON from backend: ") + e.what());
  }
  if (answer.is_object()) {
    // The same empty-transcription error covers a missing "text", a non-string "text", a
    // whitespace-only "text", and a body that is valid JSON but not an object.
    if (const auto text = answer.find("text"); text != answer.end() && text->is_string()) {
      const auto trimmed = trim_unicode_whitespace(text->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::unexpected("Empty transcription from backend");
}

}  // namespace

void warm_up_backend(const AppHandle& app, std::string_view base_url) { app.http().warm_up(transcribe_url(base_url)); }

std::expected<std::string, std::string> transcribe_via_backend(const AppHandle& app,
                                                               const std::filesystem::path& wav_path,
                                                               std::string_view base_url, std::string_view language,
                                                               bool strict_language, std::string_view initial_prompt,
                                                               std::stop_token stop) {
  auto bytes = read_whole_file(wav_path);
  if (!bytes) return std::unexpected("Failed to read audio: " + bytes.error());

  HttpRequest request{
      .method = HttpMethod::post,
      .url = transcribe_url(base_url),
      .body = transcription_form(std::move(*bytes), language, strict_language, initial_prompt),
  };
  // The audio is read before the device id is resolved, so a missing file fails before
  // "secrets.json" is touched.
  const auto device_id = ConfigManager::get_or_create_device_id(app);
  if (!device_id) return std::unexpected("Failed to resolve device id: " + device_id.error());
  request.headers.emplace_back("X-Device-Id", *device_id);

  const auto response = app.http().send(request, std::move(stop));
  if (!response) return std::unexpected(send_failure_text(response.error(), base_url));
  // Any status outside 200–299 fails, with the status text and the raw response body in the
  // message.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Backend error (HTTP " + http_status_text(response->status) + "): " + response->body);
  }
  return text_of_answer(response->body);
}

}  // namespace quillmere::asr
