#pragma once
// 16-bit mono PCM WAV files with the canonical 44-byte header.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quillmere {

// Creates `path` with mode 0600; it must not exist yet. On failure the file stays as far as it got.
std::expected<void, std::string> write_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                           const std::filesystem::path& path);

// The samples of a file write_wav made: everything after its header. Empty when the file cannot
// be read or holds no samples.
std::vector<std::int16_t> read_wav_samples(const std::filesystem::path& path);

}  // namespace quillmere
