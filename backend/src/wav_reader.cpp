#include "wav_reader.hpp"

#include <algorithm>
#include <optional>

namespace quillmere::backend {

namespace {

constexpr std::uint32_t speech_rate = 16000;
constexpr std::uint16_t pcm = 1;
constexpr std::uint16_t extensible = 0xFFFE;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                << 8);
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) | static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16;
}

struct Format {
  std::uint16_t tag;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
};

std::expected<Format, std::string> read_format(std::string_view chunk) {
  if (chunk.size() < 16) return std::unexpected("not a WAV file (fmt chunk too short)");
  Format format{u16_at(chunk, 0), u16_at(chunk, 2), u32_at(chunk, 4), u16_at(chunk, 14)};
  // WAVE_FORMAT_EXTENSIBLE names the real encoding in the first two bytes of its sub-format.
  if (format.tag == extensible && chunk.size() >= 26) format.tag = u16_at(chunk, 24);
  return format;
}

std::optional<std::string> unsupported(const Format& f) {
  if (f.tag == pcm && f.channels == 1 && f.rate == speech_rate && f.bits == 16) return std::nullopt;
  std::string got = f.tag == pcm ? "" : "format tag " + std::to_string(f.tag) + ", ";
  return "audio must be 16 kHz mono 16-bit PCM WAV, got " + got + std::to_string(f.rate) + " Hz, " +
         std::to_string(f.channels) + " channel(s), " + std::to_string(f.bits) + "-bit";
}

std::vector<std::int16_t> samples_of(std::string_view data) {
  std::vector<std::int16_t> samples(data.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(u16_at(data, 2 * i));
  }
  return samples;
}

}  // namespace

std::expected<std::vector<std::int16_t>, std::string> read_speech_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return std::unexpected("not a WAV file (no RIFF/WAVE header)");
  }
  std::optional<Format> format;
  std::size_t at = 12;
  while (bytes.size() - at >= 8) {
    auto id = bytes.substr(at, 4);
    std::size_t declared = u32_at(bytes, at + 4);
    std::size_t body_at = at + 8;
    // Writers that stream leave the data size too large; what is there is what counts.
    auto body = bytes.substr(body_at, std::min(declared, bytes.size() - body_at));
    if (id == "fmt ") {
      auto read = read_format(body);
      if (!read) return std::unexpected(read.error());
      format = *read;
    } else if (id == "data") {
      if (!format) return std::unexpected("not a WAV file (data before fmt chunk)");
      if (auto why = unsupported(*format)) return std::unexpected(*why);
      return samples_of(body);
    }
    if (declared >= bytes.size() - body_at) break;
    at = body_at + declared + (declared & 1);  // chunks are padded to an even size
  }
  return std::unexpected(format ? "not a WAV file (no data chunk)" : "not a WAV file (no fmt chunk)");
}

}  // namespace quillmere::backend
