#pragma once
// ConfigManager: the user's settings in "settings.json", the device identifier in "secrets.json",
// and API keys per provider in the system's credential store. It keeps nothing between calls;
// each call takes its store from the application's store service.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/types.hpp"

namespace quillmere::ConfigManager {

// The stored settings; the defaults when none are stored or the stored value is not readable.
std::expected<AppSettings, std::string> load(const AppHandle& app);

// The stored settings, or the copy in AppState when the store cannot be read: what a recording,
// a transcription and the shortcuts they register go by.
AppSettings load_or_current(const AppHandle& app);

// Stores the settings and writes the file at once.
std::expected<void, std::string> save(const AppHandle& app, const AppSettings& settings);

// The identifier of this installation, made and stored on first use.
std::expected<std::string, std::string> get_or_create_device_id(const AppHandle& app);

// The key of `provider_id` from the credential store, else from an entry left in "secrets.json".
std::expected<std::optional<std::string>, std::string> get_api_key(const AppHandle& app,
                                                                   const std::string& provider_id);

// Stores the key in the credential store and removes any copy of it from "secrets.json".
std::expected<void, std::string> set_api_key(const AppHandle& app, const std::string& provider_id,
                                             const std::string& key);

// "device-" + nanoseconds since the Unix epoch + "-" + the process id.
std::expected<std::string, std::string> make_device_id(std::chrono::system_clock::time_point now, long process_id);

}  // namespace quillmere::ConfigManager
