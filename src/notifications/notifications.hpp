#pragma once
// User notifications and the completion sound.

#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace quillmere::notifications {

bool has_bundle(const AppHandle& app);
void show_native_notification_categorized(const AppHandle& app, std::string_view title, std::string_view body,
                                          std::string_view category);
void show_notification(const AppHandle& app, std::string_view title, std::string_view body);
void notify_transcription(const AppHandle& app, std::string_view text);
void play_completion_sound(const AppHandle& app);
void notify_update_available(const AppHandle& app, std::string_view version);
void setup_notification_delegate(const AppHandle& app);
void request_notification_permission(const AppHandle& app);

}  // namespace quillmere::notifications
