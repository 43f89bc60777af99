/*
 * A map-backed credential store; when error is set, every call fails before the map is touched.
 */
#include "fakes/fake_credential_store.hpp"

namespace quillmere {

std::expected<std::optional<std::string>, std::string> FakeCredentialStore::get(const std::string& name) {
  if (error) return std::unexpected(*error);
  auto it = items.find(name);
  // A missing name is a success with no value, not an error.
  if (it == items.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> FakeCredentialStore::set(const std::string& name, const std::string& secret) {
  if (error) return std::unexpected(*error);
  items[name] = secret;
  return {};
}

}  // namespace quillmere
