#pragma once
// The backend's transcription request: the WAV file and the language settings as a multipart
// form, and the trimmed "text" of its JSON answer.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace quillmere::asr {

// Readies the connection to the backend ahead of a transcription (the TLS handshake while the
// user speaks); best effort.
void warm_up_backend(const AppHandle& app, std::string_view base_url);

// The Http service's own limit bounds the request; the application wires it with 30 s.
// `stop` ends a request in flight at once, with "task aborted".
std::expected<std::string, std::string> transcribe_via_backend(const AppHandle& app,
                                                               const std::filesystem::path& wav_path,
                                                               std::string_view base_url, std::string_view language,
                                                               bool strict_language, std::string_view initial_prompt,
                                                               std::stop_token stop = {});

}  // namespace quillmere::asr
