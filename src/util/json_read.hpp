#pragma once
// Strict readers of JSON values into plain C++ values: no conversions between JSON types, and
// integers checked against the width of their target. Errors are one line of English.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere {

using ReadResult = std::expected<void, std::string>;

// "null", "boolean `true`", "integer `-1`", "floating point `2.5`", "string \"x\"", "map", ...
std::string describe_json(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

ReadResult read_into(const nlohmann::json& value, std::string& out);
ReadResult read_into(const nlohmann::json& value, bool& out);
ReadResult read_into(const nlohmann::json& value, std::uint64_t& out);
ReadResult read_into(const nlohmann::json& value, std::uint32_t& out);

// Prefixes an error with the field it came from.
ReadResult in_field(std::string_view name, ReadResult result);

}  // namespace quillmere
