#pragma once
// 16-bit mono PCM WAV files with the canonical 44-byte header: the energy check reads the samples
// from byte 44 on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillmere {

// Creates `path` with mode 0600; it must not exist yet. On failure the file stays as far as it got.
std::expected<void, std::string> write_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                           const std::filesystem::path& path);

}  // namespace quillmere
