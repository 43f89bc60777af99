#include "updater/update_manifest.hpp"

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Keeps a '+' of build metadata from reading as a space in the query.
std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (unreserved(c)) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

std::unexpected<UpdateCheckError> not_a_release(std::string_view why) {
  return std::unexpected(UpdateCheckError{"the update endpoint did not answer with a release: " + std::string(why)});
}

// The text under `key`, "" when absent; nullopt when present but not a text.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string fill_update_endpoint(std::string_view url_template, const UpdateTarget& target) {
  std::string url(url_template);
  replace_all(url, "{{current_version}}", percent_encoded(target.current_version));
  replace_all(url, "{{target}}", percent_encoded(target.target));
  replace_all(url, "{{arch}}", percent_encoded(target.arch));
  return url;
}

UpdateCheckResult parse_update_release(std::string_view body, const Version& current, std::string_view platform) {
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return not_a_release("the answer is not a JSON object");
  auto version_field = json.find("version");
  if (version_field == json.end() || !version_field->is_string()) return not_a_release("it has no text version");
  const auto version_text = version_field->get<std::string>();
  auto version = parse_version(version_text);
  if (!version) return not_a_release("its version \"" + version_text + "\" is not a semantic version");
  if (!(*version > current)) return std::nullopt;

  auto notes = optional_text(json, "notes");
  auto pub_date = optional_text(json, "pub_date");
  if (!notes || !pub_date) return not_a_release("its notes and pub_date must be texts");
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) {
    return std::unexpected(UpdateCheckError{"the release v" + version_text + " has no platforms object", true});
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) {
    return std::unexpected(UpdateCheckError{
        "the release v" + version_text + " has no entry for " + std::string(platform) + " in platforms", true});
  }
  auto url = entry->is_object() ? optional_text(*entry, "url") : std::nullopt;
  auto signature = entry->is_object() ? optional_text(*entry, "signature") : std::nullopt;
  if (!url || !signature || url->empty() || signature->empty()) {
    return not_a_release("its " + std::string(platform) + " entry needs the texts url and signature");
  }
  return UpdateRelease{version_text, std::move(*notes), std::move(*pub_date), std::move(*url), std::move(*signature)};
}

}  // namespace quillmere
