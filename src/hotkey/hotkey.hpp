#pragma once
// The record, push-to-talk and cancel keys bound to the engine's flows. Every failure is returned
// as text; nothing is logged here.

#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "platform/global_shortcuts.hpp"

namespace quillmere::HotkeyManager {

// What the keys do; a command of a later launch does the same. Each starts its flow as a task
// of its own and returns at once.
void toggle_pressed(const AppHandle& app);
void push_to_talk(const AppHandle& app, ShortcutState event);
void cancel_pressed(const AppHandle& app);

// The record key ("register" itself is a C++ keyword).
std::expected<void, std::string> register_hotkey(const AppHandle& app, std::string_view accelerator);
std::expected<void, std::string> update(const AppHandle& app, std::string_view old_accelerator,
                                        std::string_view new_accelerator);
std::expected<void, std::string> validate_available(const AppHandle& app, std::string_view accelerator);
std::expected<void, std::string> register_ptt(const AppHandle& app, std::string_view accelerator);
std::expected<void, std::string> update_ptt(const AppHandle& app, std::string_view old_accelerator,
                                            std::string_view new_accelerator);
std::expected<void, std::string> register_cancel(const AppHandle& app, std::string_view accelerator);
void unregister_cancel(const AppHandle& app, std::string_view accelerator);
void unregister_ptt(const AppHandle& app, std::string_view accelerator);
// False also for a text that is no accelerator.
bool is_registered(const AppHandle& app, std::string_view accelerator);

}  // namespace quillmere::HotkeyManager
