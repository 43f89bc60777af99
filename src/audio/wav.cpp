/*
 * Writes and reads 16-bit mono PCM WAV files. write_wav creates a new file, writes a 44-byte
 * header that claims no data, and streams the samples as little-endian pairs through an 8192-byte
 * block. It then seeks back and patches the two size fields at offsets 4 and 40. read_wav_samples
 * does not parse the header: it skips the first 44 bytes and decodes the rest as samples.
 */
#include "audio/wav.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include "util/file_read.hpp"

namespace quillmere {
namespace {

// 12 bytes of RIFF chunk, 24 of fmt chunk and 8 of data chunk header; both functions rely on
// exactly this size.
constexpr std::size_t header_size = 44;
constexpr std::size_t buffer_size = 8192;

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Writes each value low byte first at a moving cursor and does no bounds check, so the caller must
// leave room for every byte chained onto it.
class LittleEndian {
 public:
  explicit LittleEndian(unsigned char* out) : out_(out) {}
  // Copies only the four characters, not the terminating zero of the literal.
  LittleEndian& text(const char (&four)[5]) {
    for (int i = 0; i < 4; ++i) *out_++ = static_cast<unsigned char>(four[i]);
    return *this;
  }
  LittleEndian& u16(std::uint16_t v) { return bytes(v, 2); }
  LittleEndian& u32(std::uint32_t v) { return bytes(v, 4); }

 private:
  LittleEndian& bytes(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) *out_++ = static_cast<unsigned char>(v >> (8 * i));
    return *this;
  }
  unsigned char* out_;
};

// Fields are PCM format 1, one channel, a byte rate of twice the sample rate, a block align of 2
// and 16 bits per sample. At 16000 Hz with 1000 samples, data_bytes is 2000, the RIFF size is 2036
// and the byte rate is 32000.
std::array<unsigned char, header_size> header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  std::array<unsigned char, header_size> h{};
  LittleEndian(h.data())
      .text("RIFF")
      .u32(36 + data_bytes)
      .text("WAVE")
      .text("fmt ")
      .u32(16)
      .u16(1)
      .u16(1)
      .u32(sample_rate)
      .u32(sample_rate * 2)
      .u16(2)
      .u16(16)
      .text("data")
      .u32(data_bytes);
  return h;
}

std::string failure(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(errno);
}

}  // namespace

std::expected<void, std::string> write_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                           const std::filesystem::path& path) {
  // The RIFF size 36 + 2n must fit 32 bits, so n can be at most (4294967295 - 36) / 2 =
  // 2147483629. This check also keeps the cast at the size patch exact.
  if (samples.size() > (std::numeric_limits<std::uint32_t>::max() - 36) / 2) {
    return std::unexpected("too many samples for a WAV file: " + std::to_string(samples.size()));
  }
  // A fresh file only this user may read; a file or link already there is not written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure("cannot create", path));
  // When fdopen succeeds the stream owns fd; when it fails fd is still open. The text is built
  // before close runs, so close cannot change the errno it reports.
  File file(::fdopen(fd, "wb"));
  if (!file) {
    const auto text = failure("cannot create", path);
    ::close(fd);
    return std::unexpected(text);
  }
  // setvbuf has to run before any other operation on the stream.
  std::setvbuf(file.get(), nullptr, _IOFBF, buffer_size);

  const auto write = [&](const unsigned char* data, std::size_t size) {
    return std::fwrite(data, 1, size, file.get()) == size;
  };
  // Sizes for no data first, so a file cut short by an error still parses as far as it got.
  auto h = header(sample_rate, 0);
  if (!write(h.data(), h.size())) return std::unexpected(failure("cannot write", path));

  std::array<unsigned char, buffer_size> block{};
  // Each pass writes at most 4096 samples. 10000 samples go out as 4096, 4096 and 1808.
  for (std::size_t start = 0; start < samples.size(); start += block.size() / 2) {
    const std::size_t count = std::min(block.size() / 2, samples.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      // The cast keeps the two's-complement bits, so -1 becomes the bytes FF FF.
      LittleEndian(block.data() + 2 * i).u16(static_cast<std::uint16_t>(samples[start + i]));
    }
    if (!write(block.data(), 2 * count)) return std::unexpected(failure("cannot write", path));
  }

  // Only the RIFF size at offset 4 and the data size at offset 40 change, so only those 8 bytes of
  // the rebuilt header are rewritten. The fseek calls flush any buffered samples first.
  h = header(sample_rate, static_cast<std::uint32_t>(2 * samples.size()));
  if (std::fseek(file.get(), 4, SEEK_SET) != 0 || !write(h.data() + 4, 4) ||
      std::fseek(file.get(), 40, SEEK_SET) != 0 || !write(h.data() + 40, 4)) {
    return std::unexpected(failure("cannot write", path));
  }
  // release() makes the deleter skip a second close. The final fclose flushes the stream and can
  // still fail, and that failure is reported.
  if (std::fclose(file.release()) != 0) return std::unexpected(failure("cannot write", path));
  return {};
}

std::vector<std::int16_t> read_wav_samples(const std::filesystem::path& path) {
  const auto bytes = read_whole_file(path);
  // A file of 44 bytes or fewer gives no samples; the header's sizes are never checked against the
  // file.
  if (!bytes || bytes->size() <= header_size) return {};
  // An odd trailing byte is left out.
  std::vector<std::int16_t> samples((bytes->size() - header_size) / 2);
  const auto* at = reinterpret_cast<const unsigned char*>(bytes->data() + header_size);
  for (auto& sample : samples) {
    // at[1] is promoted to int before the shift, so the high byte is not lost.
    sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | at[1] << 8));
    at += 2;
  }
  return samples;
}

}  // namespace quillmere
