#pragma once
// API keys in the desktop keyring through the Secret Service (libsecret), one item per name in the
// default collection. A missing or locked keyring is an error: the secret never goes elsewhere.

#include "platform/credential_store.hpp"

namespace quillmere {

class SecretCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string& name) override;
  std::expected<void, std::string> set(const std::string& name, const std::string& secret) override;
};

}  // namespace quillmere
