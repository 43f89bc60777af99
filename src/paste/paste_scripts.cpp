#include "paste/paste_scripts.hpp"

namespace quillmere {
namespace {

constexpr std::string_view activate_prefix = "tell application \"";
constexpr std::string_view activate_suffix = "\" to activate";

}  // namespace

std::string activate_script(std::string_view app_name) {
  std::string script(activate_prefix);
  for (char c : app_name) {
    if (c == '\\' || c == '"') script.push_back('\\');
    script.push_back(c);
  }
  return script.append(activate_suffix);
}

std::optional<std::string> activated_app_name(std::string_view script) {
  if (script.size() < activate_prefix.size() + activate_suffix.size() || !script.starts_with(activate_prefix) ||
      !script.ends_with(activate_suffix))
    return std::nullopt;
  auto literal = script.substr(activate_prefix.size(), script.size() - activate_prefix.size() - activate_suffix.size());
  std::string name;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '"') return std::nullopt;  // the literal would end here
    if (literal[i] == '\\') {
      if (++i == literal.size() || (literal[i] != '\\' && literal[i] != '"')) return std::nullopt;
    }
    name.push_back(literal[i]);
  }
  return name;
}

}  // namespace quillmere
