#pragma once
// A keyring in memory.

#include <map>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace quillmere {

class FakeCredentialStore final : public CredentialStore {
 public:
  std::map<std::string, std::string> items;
  std::optional<std::string> error;  // every call fails with it, as a missing or locked keyring

  std::expected<std::optional<std::string>, std::string> get(const std::string& name) override;
  std::expected<void, std::string> set(const std::string& name, const std::string& secret) override;
};

}  // namespace quillmere
