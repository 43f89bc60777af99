#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::whisper_convert::testing {

struct ReadTensor {
  std::vector<std::int32_t> ne;
  std::int32_t type = -1;
  std::vector<std::byte> data;
};

// A whisper.cpp model file read back the way its loader reads it.
struct GgmlFile {
  std::uint32_t magic = 0;
  std::vector<std::int32_t> hparams;  // n_vocab .. ftype, 11 values
  std::int32_t filter_mels = 0, filter_bins = 0;
  std::vector<float> filters;
  std::vector<std::string> tokens;
  std::vector<std::string> tensor_order;
  std::map<std::string, ReadTensor> tensors;
};

// nullopt when the file is cut short or a tensor's data do not fit its type and shape.
std::optional<GgmlFile> read_ggml_file(const std::filesystem::path& path);

}  // namespace quillmere::whisper_convert::testing
