#include "ggml_writer.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <span>

#include "text.hpp"

namespace quillmere::whisper_convert {
namespace {

// Both formats are little-endian; the raw bytes are copied through.
static_assert(std::endian::native == std::endian::little);

class Output {
 public:
  explicit Output(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}

  bool good() const { return out_.good(); }

  template <typename T>
  void number(T value) {
    bytes(std::as_bytes(std::span(&value, 1)));
  }

  void bytes(std::span<const std::byte> data) {
    out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  bool close() {
    out_.close();
    return !out_.fail();
  }

 private:
  std::ofstream out_;
};

void write_tensor(Output& out, const GgmlTensor& tensor) {
  out.number(static_cast<std::int32_t>(tensor.ne.size()));
  out.number(static_cast<std::int32_t>(tensor.name.size()));
  out.number(static_cast<std::int32_t>(tensor.type));
  for (const std::int32_t n : tensor.ne) out.number(n);
  out.bytes(std::as_bytes(std::span(tensor.name)));
  if (tensor.type == GgmlType::f16) {
    out.bytes(tensor.float16_data);
    return;
  }
  std::vector<float> widened(tensor.float16_data.size() / 2);
  for (std::size_t i = 0; i < widened.size(); ++i) {
    std::uint16_t half = 0;
    std::memcpy(&half, tensor.float16_data.data() + 2 * i, sizeof half);
    widened[i] = float16_to_float32(half);
  }
  out.bytes(std::as_bytes(std::span(widened)));
}

}  // namespace

float float16_to_float32(std::uint16_t half) {
  const std::uint32_t sign = (half & 0x8000U) << 16U;
  std::uint32_t exponent = (half >> 10U) & 0x1FU;
  std::uint32_t mantissa = half & 0x3FFU;
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000U | (mantissa << 13U));  // inf, NaN
  if (exponent == 0) {
    if (mantissa == 0) return std::bit_cast<float>(sign);
    // Subnormal: shift the leading one into place, lowering the exponent as we go.
    exponent = 1;
    while ((mantissa & 0x400U) == 0) {
      mantissa <<= 1U;
      --exponent;
    }
    mantissa &= 0x3FFU;
  }
  return std::bit_cast<float>(sign | ((exponent + 112U) << 23U) | (mantissa << 13U));
}

std::expected<std::uintmax_t, std::string> write_whisper_file(const WhisperFile& file,
                                                              const std::filesystem::path& path) {
  Output out(path);
  if (!out.good()) return std::unexpected(concat("cannot create ", path.string()));
  out.number(ggml_file_magic);
  const auto& h = file.hparams;
  for (const std::int32_t value : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer,
                                   h.n_text_ctx, h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
    out.number(value);
  }
  out.number(file.filter_mels);
  out.number(file.filter_bins);
  out.bytes(std::as_bytes(std::span(file.filters)));
  out.number(static_cast<std::int32_t>(file.tokens.size()));
  for (const auto& token : file.tokens) {
    out.number(static_cast<std::uint32_t>(token.size()));
    out.bytes(std::as_bytes(std::span(token)));
  }
  for (const auto& tensor : file.tensors) write_tensor(out, tensor);
  if (!out.close()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(concat("cannot write ", path.string()));
  }
  return std::filesystem::file_size(path);
}

}  // namespace quillmere::whisper_convert
