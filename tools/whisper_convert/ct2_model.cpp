#include "ct2_model.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

#include "text.hpp"

namespace quillmere::whisper_convert {
namespace {

constexpr std::uint32_t supported_version = 6;

class Cursor {
 public:
  explicit Cursor(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  bool at_end() const { return position_ == bytes_.size(); }

  template <typename T>
  std::expected<T, std::string> number(std::string_view what) {
    T value{};
    if (auto room = take(sizeof value, what); !room) return std::unexpected(room.error());
    std::memcpy(&value, bytes_.data() + position_ - sizeof value, sizeof value);
    return value;
  }

  // A length (u16, counting the trailing NUL), the characters and the NUL.
  std::expected<std::string, std::string> string(std::string_view what) {
    auto length = number<std::uint16_t>(what);
    if (!length) return std::unexpected(length.error());
    if (*length == 0) return std::unexpected(concat(what, " at byte ", position_ - 2, " has length 0"));
    const std::size_t start = position_;
    if (auto room = take(*length, what); !room) return std::unexpected(room.error());
    const auto* chars = reinterpret_cast<const char*>(bytes_.data() + start);
    if (chars[*length - 1] != '\0') {
      return std::unexpected(concat(what, " at byte ", start, " does not end with NUL"));
    }
    return std::string(chars, *length - 1U);
  }

  std::expected<void, std::string> take(std::size_t count, std::string_view what) {
    if (bytes_.size() - position_ < count) {
      return std::unexpected(concat("model.bin is truncated: ", what, " at byte ", position_, " needs ", count,
                                    " bytes, ", bytes_.size() - position_, " left"));
    }
    position_ += count;
    return {};
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
};

std::expected<void, std::string> read_variable(Cursor& in, Ct2Model& model) {
  auto name = in.string("variable name");
  if (!name) return std::unexpected(name.error());
  const std::string what = concat("variable '", *name, "'");
  auto rank = in.number<std::uint8_t>(what);
  if (!rank) return std::unexpected(rank.error());
  Ct2Variable variable;
  std::size_t elements = 1;
  for (std::uint8_t i = 0; i < *rank; ++i) {
    auto dim = in.number<std::uint32_t>(what);
    if (!dim) return std::unexpected(dim.error());
    variable.dims.push_back(*dim);
    elements *= *dim;
    // Bounded by u32 after each step, so the product never wraps.
    if (elements > UINT32_MAX) return std::unexpected(concat(what, " is too large"));
  }
  auto type = in.number<std::uint8_t>(what);
  if (!type) return std::unexpected(type.error());
  if (*type > static_cast<std::uint8_t>(Ct2Type::bfloat16)) {
    return std::unexpected(concat(what, " has unknown data type ", unsigned{*type}));
  }
  variable.type = static_cast<Ct2Type>(*type);
  auto size = in.number<std::uint32_t>(what);
  if (!size) return std::unexpected(size.error());
  if (*size != elements * ct2_type_size(variable.type)) {
    return std::unexpected(
        concat(what, " holds ", *size, " bytes, its shape and type make ", elements * ct2_type_size(variable.type)));
  }
  variable.offset = in.position();
  variable.size = *size;
  if (auto data = in.take(*size, what); !data) return std::unexpected(data.error());
  if (!model.variables.emplace(*name, std::move(variable)).second) {
    return std::unexpected(concat(what, " appears twice"));
  }
  return {};
}

std::expected<void, std::string> read_alias(Cursor& in, Ct2Model& model) {
  auto alias = in.string("alias name");
  if (!alias) return std::unexpected(alias.error());
  auto target = in.string(concat("target of alias '", *alias, "'"));
  if (!target) return std::unexpected(target.error());
  if (model.variables.contains(*alias) || !model.aliases.emplace(*alias, *target).second) {
    return std::unexpected(concat("alias '", *alias, "' is defined twice"));
  }
  if (!model.variables.contains(*target)) {
    return std::unexpected(concat("alias '", *alias, "' points at '", *target, "', which the model does not hold"));
  }
  return {};
}

}  // namespace

std::string_view ct2_type_name(Ct2Type type) {
  switch (type) {
    case Ct2Type::float32: return "float32";
    case Ct2Type::int8: return "int8";
    case Ct2Type::int16: return "int16";
    case Ct2Type::int32: return "int32";
    case Ct2Type::float16: return "float16";
    case Ct2Type::bfloat16: return "bfloat16";
  }
  return "unknown";
}

std::size_t ct2_type_size(Ct2Type type) {
  switch (type) {
    case Ct2Type::int8: return 1;
    case Ct2Type::int16:
    case Ct2Type::float16:
    case Ct2Type::bfloat16: return 2;
    case Ct2Type::float32:
    case Ct2Type::int32: return 4;
  }
  return 0;
}

std::expected<Ct2Model, std::string> parse_ct2_model(std::vector<std::byte> bytes) {
  Ct2Model model;
  model.bytes = std::move(bytes);
  Cursor in(model.bytes);
  auto version = in.number<std::uint32_t>("format version");
  if (!version) return std::unexpected(version.error());
  if (*version != supported_version) {
    return std::unexpected(concat("model.bin has format version ", *version, ", this converter reads version ",
                                  supported_version, " only"));
  }
  auto spec = in.string("spec name");
  if (!spec) return std::unexpected(spec.error());
  model.spec = std::move(*spec);
  auto revision = in.number<std::uint32_t>("spec revision");
  if (!revision) return std::unexpected(revision.error());
  model.revision = *revision;

  auto variables = in.number<std::uint32_t>("variable count");
  if (!variables) return std::unexpected(variables.error());
  for (std::uint32_t i = 0; i < *variables; ++i) {
    if (auto read = read_variable(in, model); !read) return std::unexpected(read.error());
  }
  auto aliases = in.number<std::uint32_t>("alias count");
  if (!aliases) return std::unexpected(aliases.error());
  for (std::uint32_t i = 0; i < *aliases; ++i) {
    if (auto read = read_alias(in, model); !read) return std::unexpected(read.error());
  }
  if (!in.at_end()) {
    return std::unexpected(concat("model.bin has ", model.bytes.size() - in.position(), " bytes after its last alias"));
  }
  return model;
}

std::expected<Ct2Model, std::string> read_ct2_model(const std::vector<std::filesystem::path>& parts) {
  std::vector<std::byte> bytes;
  for (const auto& part : parts) {
    std::ifstream in(part, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(part, error);
    if (!in || error) return std::unexpected(concat("cannot read ", part.string()));
    const std::size_t start = bytes.size();
    bytes.resize(start + size);
    if (!in.read(reinterpret_cast<char*>(bytes.data() + start), static_cast<std::streamsize>(size))) {
      return std::unexpected(concat("cannot read ", part.string()));
    }
  }
  return parse_ct2_model(std::move(bytes));
}

}  // namespace quillmere::whisper_convert
