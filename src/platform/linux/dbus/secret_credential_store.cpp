/*
 * Keeps API keys in the Secret Service through libsecret's synchronous calls, opening a service
 * connection for each request. Items are found through a schema with a single string attribute,
 * "name". get searches all collections with secrets loaded and returns the first unlocked match.
 * set writes into the default collection, using the name as the label. Both reject names
 * containing NUL first. Neither asks to unlock anything: a locked keyring is reported with the
 * LOCKED message, so no password prompt is raised.
 */
#include "platform/linux/dbus/secret_credential_store.hpp"

#include <memory>

#include <libsecret/secret.h>

#include "platform/linux/glib/glib_error.hpp"
#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {
namespace {

constexpr const char* LOCKED = "The system keyring is locked: unlock it and try again";

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, GlibUnref<secret_value_unref>>;

const SecretSchema* api_key_schema() {
  // Built once on first use by thread-safe static initialisation. The attribute slots after index
  // 0 stay zeroed, which terminates the schema's attribute list. get and set must use this same
  // schema for their items to match.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.quillmere.ApiKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

GHashTablePtr attributes_for(const std::string& name) {
  // The trailing nullptr ends the attribute/value list.
  return GHashTablePtr(secret_attributes_build(api_key_schema(), "name", name.c_str(), nullptr));
}

// Attributes are C strings: a NUL would cut the name and address another provider's item.
std::expected<void, std::string> check_name(const std::string& name) {
  // Example: "openai\0x" would be stored and searched as "openai", colliding with a key really
  // named "openai".
  if (name.find('\0') == std::string::npos) return {};
  return std::unexpected(std::string("A key name must not contain a NUL character"));
}

std::expected<GObjectPtr<SecretService>, std::string> connect() {
  GError* error = nullptr;
  // OPEN_SESSION sets up the secret transfer session, so that secrets can be loaded or stored.
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) return std::unexpected("The system keyring is not available: " + take_error_message(error));
  return service;
}

// Asked before anything that could make the keyring prompt for its password: a prompt would
// block a command with no one to answer it, so a locked keyring is reported instead.
std::expected<bool, std::string> default_collection_locked(SecretService* service) {
  GError* error = nullptr;
  // The error is checked first. A null collection with no error means no collection holds the
  // default alias.
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) {
    return std::unexpected("The system keyring is not available: " + take_error_message(error));
  }
  if (!collection) {
    return std::unexpected(std::string("The system keyring is not available: there is no default keyring"));
  }
  return secret_collection_get_locked(collection.get()) != FALSE;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretCredentialStore::get(const std::string& name) {
  if (auto valid = check_name(name); !valid) return std::unexpected(valid.error());
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto attributes = attributes_for(name);
  GError* error = nullptr;
  std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
      service->get(), api_key_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error));
  if (error != nullptr) {
    return std::unexpected("Could not read the key from the system keyring: " + take_error_message(error));
  }
  bool found_locked = false;
  for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    // A locked match is remembered but skipped, so an unlocked duplicate elsewhere still wins.
    if (secret_item_get_locked(item) != FALSE) {
      found_locked = true;
      continue;
    }
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The explicit length keeps any NUL bytes inside the secret.
    return std::string(bytes, length);
  }
  if (found_locked) return std::unexpected(std::string(LOCKED));
  // A locked keyring may not even show which items it holds.
  auto locked = default_collection_locked(service->get());
  // If the lock state cannot be read, the result is "not found". Only a default collection
  // confirmed as locked gives LOCKED.
  if (locked && *locked) return std::unexpected(std::string(LOCKED));
  return std::nullopt;
}

std::expected<void, std::string> SecretCredentialStore::set(const std::string& name, const std::string& secret) {
  if (auto valid = check_name(name); !valid) return std::unexpected(valid.error());
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto locked = default_collection_locked(service->get());
  // Unlike in get, failing to read the lock state is an error here, because storing into a locked
  // collection could prompt.
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected(std::string(LOCKED));

  auto attributes = attributes_for(name);
  SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  // An item in the default collection with the same attributes is updated rather than duplicated.
  // The name doubles as the item's label.
  if (secret_service_store_sync(service->get(), api_key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                name.c_str(), value.get(), nullptr, &error) == FALSE) {
    return std::unexpected("Could not store the key in the system keyring: " + take_error_message(error));
  }
  return {};
}

}  // namespace quillmere
