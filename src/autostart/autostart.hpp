/*
 * Declarations for turning launch at login on and off, with failures returned as text.
 */
#pragma once
// Launch at login.

#include <expected>
#include <string>

#include "app/app_handle.hpp"

namespace quillmere::autostart {

std::expected<void, std::string> enable_autostart(const AppHandle& app);
std::expected<void, std::string> disable_autostart(const AppHandle& app);

}  // namespace quillmere::autostart
