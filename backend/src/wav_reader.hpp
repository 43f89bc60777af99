#pragma once
// Reads the one audio format the recogniser takes: a RIFF/WAVE file of 16 kHz mono 16-bit PCM.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::backend {

// The samples, or a text saying why the bytes are not such a file. Never reads past the bytes,
// whatever the chunk sizes claim.
std::expected<std::vector<std::int16_t>, std::string> read_speech_wav(std::string_view bytes);

}  // namespace quillmere::backend
