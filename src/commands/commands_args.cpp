/*
 * Reads typed values out of one command's JSON arguments. Each typed reader looks the key up
 * through find and words a refusal through invalid, so every error text names both the command and
 * the key. A missing key gives a different text from a key whose value has the wrong kind.
 * null_or_error turns a void outcome into the command's answer, with JSON null standing for
 * success.
 */
#include "commands/commands_args.hpp"

#include <limits>

#include <fmt/format.h>

namespace quillmere::commands {

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("Command {}: invalid argument \"{}\": {}", command_, key, reason);
}

// An argument value that is not an object, such as an array or null, reads as if every key were
// missing. The returned pointer points into args_, which is held by reference, so it stays valid
// only while the caller's JSON lives.
std::expected<const nlohmann::json*, std::string> CommandArgs::find(std::string_view key) const {
  if (args_.is_object()) {
    const auto found = args_.find(key);
    if (found != args_.end()) return &*found;
  }
  return std::unexpected(fmt::format("Command {}: missing argument \"{}\"", command_, key));
}

std::expected<std::string, std::string> CommandArgs::string(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(invalid(key, "expected a string"));
  return (*value)->get<std::string>();
}

std::expected<std::uint64_t, std::string> CommandArgs::u64(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& number = **value;
  // The JSON parser stores a non-negative literal as unsigned and a negative one as signed, so 7
  // passes here and -7 fails the check below; 7.0 is a float and is refused.
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  if (number.is_number_integer() && number.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(number.get<std::int64_t>());
  }
  return std::unexpected(invalid(key, "expected a non-negative integer"));
}

std::expected<std::int64_t, std::string> CommandArgs::i64(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& number = **value;
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // 9223372036854775807 is the largest value accepted. One more is stored as unsigned, so it fails
  // this bound and is also skipped by the signed check below.
  if (number.is_number_unsigned() && number.get<std::uint64_t>() <= largest) {
    return static_cast<std::int64_t>(number.get<std::uint64_t>());
  }
  if (number.is_number_integer() && !number.is_number_unsigned()) return number.get<std::int64_t>();
  return std::unexpected(invalid(key, "expected an integer in the signed 64-bit range"));
}

std::expected<AppSettings, std::string> CommandArgs::settings(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  auto settings = AppSettings::deserialize(**value);
  if (!settings) return std::unexpected(invalid(key, settings.error()));
  return settings;
}

CommandResult null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

}  // namespace quillmere::commands
