#include "util/json_read.hpp"

#include <limits>

#include <fmt/format.h>

namespace quillmere {

using nlohmann::json;

std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return value.type_name();
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

ReadResult read_into(const json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = value.get_ref<const std::string&>();
  return {};
}

ReadResult read_into(const json& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

namespace {

template <class Unsigned>
ReadResult read_unsigned(const json& value, Unsigned& out, std::string_view width) {
  // Numbers with a fraction or an exponent parse as floating point and are the wrong type.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<Unsigned>::max()) {
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_json(value), width));
    }
    out = static_cast<Unsigned>(number);
    return {};
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Unsigned>::max()) {
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_json(value), width));
    }
    out = static_cast<Unsigned>(number);
    return {};
  }
  return std::unexpected(invalid_type(value, width));
}

}  // namespace

ReadResult read_into(const json& value, std::uint64_t& out) { return read_unsigned(value, out, "u64"); }
ReadResult read_into(const json& value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }

ReadResult in_field(std::string_view name, ReadResult result) {
  if (!result) return std::unexpected(fmt::format("field `{}`: {}", name, result.error()));
  return result;
}

}  // namespace quillmere
