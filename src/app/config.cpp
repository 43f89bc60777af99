/*
 * Reads and writes the settings, the device identifier and the API keys. Each call takes a fresh
 * store handle from the store service, and nothing is kept between calls. Settings fall back to
 * the defaults when they are absent or unreadable. get_api_key tries the credential store first
 * and only then the "secrets.json" entry. set_api_key writes the credential store first and then
 * removes that entry.
 */
#include "app/config.hpp"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "app/state.hpp"
#include "platform/common/store.hpp"
#include "platform/credential_store.hpp"

namespace quillmere::ConfigManager {
namespace {

constexpr const char* SETTINGS_FILE = "settings.json";
constexpr const char* SECRETS_FILE = "secrets.json";
constexpr const char* SETTINGS_KEY = "app_settings";
constexpr const char* DEVICE_ID_KEY = "device_id";

std::string api_key_name(const std::string& provider_id) { return "api_key_" + provider_id; }

}  // namespace

std::expected<AppSettings, std::string> load(const AppHandle& app) {
  auto store = app.stores().store(SETTINGS_FILE);
  if (!store) return std::unexpected(store.error());
  auto stored = (*store)->get(SETTINGS_KEY);
  // Having no stored value is not an error: a fresh installation simply gets the defaults.
  if (!stored) return AppSettings::defaults();
  // A stored object the reader rejects is replaced as a whole by the defaults; a copy of the file is
  // kept aside before the next save writes over it.
  auto settings = AppSettings::deserialize(*stored);
  if (settings) return settings;
  // The warning is logged only when keep_copy_before_save() returns true; the defaults are
  // returned either way.
  if ((*store)->keep_copy_before_save()) {
    spdlog::warn("{}: the stored settings were rejected, using the defaults: {}", SETTINGS_FILE, settings.error());
  }
  return AppSettings::defaults();
}

// Falls back to the copy in AppState only when the store itself fails, because load already turns
// a rejected value into the defaults.
AppSettings load_or_current(const AppHandle& app) { return load(app).value_or(app.state().get_settings()); }

std::expected<void, std::string> save(const AppHandle& app, const AppSettings& settings) {
  auto store = app.stores().store(SETTINGS_FILE);
  if (!store) return std::unexpected(store.error());
  (*store)->set(SETTINGS_KEY, settings.serialize());
  return (*store)->save();
}

std::expected<std::string, std::string> make_device_id(std::chrono::system_clock::time_point now, long process_id) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives negative nanoseconds, which are refused. For example, 1.5 s
  // after the epoch with pid 42 gives "device-1500000000-42".
  if (nanos < 0) return std::unexpected(std::string("system clock is set before the Unix epoch"));
  return "device-" + std::to_string(nanos) + "-" + std::to_string(process_id);
}

std::expected<std::string, std::string> get_or_create_device_id(const AppHandle& app) {
  auto store = app.stores().store(SECRETS_FILE);
  if (!store) return std::unexpected(store.error());
  // A stored value that is not a string is ignored and replaced by a new identifier.
  if (auto stored = (*store)->get(DEVICE_ID_KEY); stored && stored->is_string()) {
    return stored->get<std::string>();
  }
  auto id = make_device_id(std::chrono::system_clock::now(), static_cast<long>(::getpid()));
  if (!id) return std::unexpected(id.error());
  (*store)->set(DEVICE_ID_KEY, *id);
  // A failed save fails the whole call, so an identifier is handed out only once the write has
  // succeeded.
  if (auto saved = (*store)->save(); !saved) return std::unexpected(saved.error());
  return id;
}

std::expected<std::optional<std::string>, std::string> get_api_key(const AppHandle& app,
                                                                   const std::string& provider_id) {
  const auto name = api_key_name(provider_id);
  auto kept = app.credentials().get(name);
  if (!kept) return std::unexpected(kept.error());
  // A key found in the credential store wins. An error from the credential store ends the call
  // without consulting the file.
  if (*kept) return kept;

  auto store = app.stores().store(SECRETS_FILE);
  if (!store) return std::unexpected(store.error());
  auto legacy = (*store)->get(name);
  if (!legacy || !legacy->is_string()) return std::nullopt;
  return legacy->get<std::string>();
}

std::expected<void, std::string> set_api_key(const AppHandle& app, const std::string& provider_id,
                                             const std::string& key) {
  const auto name = api_key_name(provider_id);
  // If writing the credential store fails, the copy in the file is left as it is.
  if (auto kept = app.credentials().set(name, key); !kept) return kept;

  auto store = app.stores().store(SECRETS_FILE);
  if (!store) return std::unexpected(store.error());
  // erase returning false means there was no copy to remove, so the file is not rewritten.
  if (!(*store)->erase(name)) return {};
  return (*store)->save();
}

}  // namespace quillmere::ConfigManager
