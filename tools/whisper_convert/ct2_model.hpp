#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quillmere::whisper_convert {

// The codes CTranslate2 stores for a variable's element type.
enum class Ct2Type : std::uint8_t { float32 = 0, int8 = 1, int16 = 2, int32 = 3, float16 = 4, bfloat16 = 5 };

std::string_view ct2_type_name(Ct2Type type);
std::size_t ct2_type_size(Ct2Type type);

struct Ct2Variable {
  std::vector<std::uint32_t> dims;
  Ct2Type type{};
  std::size_t offset = 0;  // into Ct2Model::bytes
  std::size_t size = 0;
};

// A CTranslate2 model.bin held in memory; variables point into its bytes.
struct Ct2Model {
  std::string spec;
  std::uint32_t revision = 0;
  std::vector<std::byte> bytes;
  std::map<std::string, Ct2Variable> variables;
  std::map<std::string, std::string> aliases;  // alias -> target

  std::span<const std::byte> data(const Ct2Variable& variable) const {
    return std::span(bytes).subspan(variable.offset, variable.size);
  }
};

// Reads model.bin given as parts to concatenate in order; checks the framing, not the contents.
std::expected<Ct2Model, std::string> read_ct2_model(const std::vector<std::filesystem::path>& parts);
std::expected<Ct2Model, std::string> parse_ct2_model(std::vector<std::byte> bytes);

}  // namespace quillmere::whisper_convert
