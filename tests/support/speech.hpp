#pragma once
// Spoken test audio: espeak-ng says the text, sox turns it into 16 kHz mono 16-bit WAV.

#include <filesystem>
#include <string>

namespace quillmere::test {

// `voice` is espeak-ng's: a language code ("en", "de").
void speak_to_wav(const std::string& text, const std::filesystem::path& wav, const std::string& voice = "en");

}  // namespace quillmere::test
