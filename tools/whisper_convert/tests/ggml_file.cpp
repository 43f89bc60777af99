#include "ggml_file.hpp"

#include <fstream>

namespace quillmere::whisper_convert::testing {
namespace {

template <typename T>
bool get(std::ifstream& in, T& value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}

bool get_bytes(std::ifstream& in, void* data, std::size_t size) {
  return static_cast<bool>(in.read(static_cast<char*>(data), static_cast<std::streamsize>(size)));
}

}  // namespace

std::optional<GgmlFile> read_ggml_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  GgmlFile file;
  file.hparams.resize(11);
  if (!get(in, file.magic)) return std::nullopt;
  for (auto& value : file.hparams) {
    if (!get(in, value)) return std::nullopt;
  }
  if (!get(in, file.filter_mels) || !get(in, file.filter_bins)) return std::nullopt;
  file.filters.resize(static_cast<std::size_t>(file.filter_mels) * static_cast<std::size_t>(file.filter_bins));
  if (!get_bytes(in, file.filters.data(), file.filters.size() * sizeof(float))) return std::nullopt;
  std::int32_t tokens = 0;
  if (!get(in, tokens)) return std::nullopt;
  for (std::int32_t i = 0; i < tokens; ++i) {
    std::uint32_t length = 0;
    if (!get(in, length)) return std::nullopt;
    std::string token(length, '\0');
    if (!get_bytes(in, token.data(), length)) return std::nullopt;
    file.tokens.push_back(std::move(token));
  }
  while (in.peek() != std::char_traits<char>::eof()) {
    std::int32_t dims = 0, name_length = 0;
    ReadTensor tensor;
    if (!get(in, dims) || !get(in, name_length) || !get(in, tensor.type) || dims < 1 || dims > 4) return std::nullopt;
    std::size_t elements = 1;
    for (std::int32_t i = 0; i < dims; ++i) {
      std::int32_t n = 0;
      if (!get(in, n)) return std::nullopt;
      tensor.ne.push_back(n);
      elements *= static_cast<std::size_t>(n);
    }
    std::string name(static_cast<std::size_t>(name_length), '\0');
    if (!get_bytes(in, name.data(), name.size())) return std::nullopt;
    if (tensor.type != 0 && tensor.type != 1) return std::nullopt;
    tensor.data.resize(elements * (tensor.type == 0 ? 4 : 2));
    if (!get_bytes(in, tensor.data.data(), tensor.data.size())) return std::nullopt;
    file.tensor_order.push_back(name);
    file.tensors.emplace(std::move(name), std::move(tensor));
  }
  return file;
}

}  // namespace quillmere::whisper_convert::testing
