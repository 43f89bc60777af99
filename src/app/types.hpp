#pragma once
// The records every part of the program passes around: the settings object and the small
// enumerations of the dictation engine, with their JSON forms.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillmere {

enum class RecordingMode : std::uint8_t { Toggle = 0, AutoSilence = 1 };

std::string_view to_string(RecordingMode mode);  // "toggle" or "auto_silence"
// Strict: exactly one of the two strings, or the one-key form {"toggle": null}.
std::expected<RecordingMode, std::string> deserialize_recording_mode(const nlohmann::json& value);
// The same, as a field reader of util/json_read.hpp.
std::expected<void, std::string> read_into(const nlohmann::json& value, RecordingMode& out);

class RecordingState {
 public:
  enum class Kind : std::uint8_t { Idle, Recording, Transcribing, Error };

  RecordingState() = default;  // Idle
  static RecordingState idle() { return RecordingState(Kind::Idle); }
  static RecordingState recording() { return RecordingState(Kind::Recording); }
  static RecordingState transcribing() { return RecordingState(Kind::Transcribing); }
  static RecordingState error(std::string message) { return RecordingState(Kind::Error, std::move(message)); }

  Kind kind() const { return kind_; }
  // The text shown to the user; empty unless the kind is Error.
  const std::string& error_message() const { return message_; }

  // "idle", "recording", "transcribing" or {"error": message}.
  nlohmann::json serialize() const;
  // The compact text of `serialize()`, as events and commands carry it.
  std::string to_json_text() const;

  bool operator==(const RecordingState&) const = default;

 private:
  explicit RecordingState(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::Idle;
  std::string message_;
};

// A double-quoted string with backslash escapes, as log lines show texts.
std::string escaped_for_log(std::string_view text);

// The log text: Idle, Recording, Transcribing or Error("message") with backslash escapes.
std::string to_string(const RecordingState& state);

// Which trigger started the recording in progress.
enum class RecordingSource : std::uint8_t { Toggle = 0, PushToTalk = 1 };

struct AppSettings;

// One key of the settings object: its name, and how it is read from and written to JSON.
struct SettingsField {
  std::string_view name;
  std::expected<void, std::string> (*read)(const nlohmann::json&, AppSettings&);
  nlohmann::json (*write)(const AppSettings&);
};

// All 18 keys, in field order.
std::span<const SettingsField> all_settings_fields();

// A recording's length cap when the setting gives none.
inline constexpr std::uint64_t default_max_recording_duration_secs = 120;

struct AppSettings {
  std::string hotkey;
  RecordingMode recording_mode = RecordingMode::Toggle;
  std::uint64_t auto_silence_duration_ms = 0;
  bool auto_paste = false;
  bool paste_to_original_window = false;
  std::string cancel_hotkey;
  std::string ptt_hotkey;
  bool history_enabled = false;
  std::uint32_t max_history_entries = 0;
  std::uint64_t max_recording_duration_secs = 0;
  bool launch_at_login = false;
  std::string language;
  bool strict_language = false;
  std::string custom_api_url;
  bool show_recording_overlay = false;
  bool completion_notification = false;
  std::string initial_prompt;
  bool onboarding_completed = false;

  // The embedded defaults (default_settings()).
  static AppSettings defaults();

  // Reads an object (missing keys take their defaults) or an array in field order; anything
  // that breaks a rule rejects the whole value.
  static std::expected<AppSettings, std::string> deserialize(const nlohmann::json& value);

  // All 18 keys; the JSON object keeps them sorted, which is how the store file lists them.
  nlohmann::json serialize() const;

  // Compact JSON text with the keys in field order (`hotkey` first): what the web page receives.
  std::string to_ordered_json_text() const;

  bool operator==(const AppSettings&) const = default;
};

}  // namespace quillmere
