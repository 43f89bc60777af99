#pragma once
// The system's credential store: secrets kept by the desktop's keyring, one item per name.

#include <expected>
#include <optional>
#include <string>

namespace quillmere {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the item called `name`; none when there is no such item.
  virtual std::expected<std::optional<std::string>, std::string> get(const std::string& name) = 0;

  // Creates the item called `name`, or replaces its secret.
  virtual std::expected<void, std::string> set(const std::string& name, const std::string& secret) = 0;
};

}  // namespace quillmere
