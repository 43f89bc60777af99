#pragma once
// Reading a command's arguments, and turning the operations' results into its answer.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/types.hpp"
#include "platform/framework.hpp"

namespace quillmere::commands {

// The arguments of one call of `command`. A key that is absent, or whose value its type refuses,
// gives a text that names the key and the command; keys nobody reads are ignored.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> string(std::string_view key) const;
  // A JSON integer from 0 up; negative numbers and numbers written with a fraction or exponent
  // are refused.
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  // A JSON integer in the signed 64-bit range.
  std::expected<std::int64_t, std::string> i64(std::string_view key) const;
  // A settings object as the AppSettings reader takes it.
  std::expected<AppSettings, std::string> settings(std::string_view key) const;

 private:
  std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

// Null on success, else the error text.
CommandResult null_or_error(const std::expected<void, std::string>& done);

}  // namespace quillmere::commands
