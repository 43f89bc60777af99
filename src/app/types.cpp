/*
 * Gives the settings record and the recording types their JSON forms. One table of SettingsField
 * entries, built from member pointers, drives reading, writing and key order for all 18 settings
 * keys. Deserializing starts from the defaults, overlays what the JSON supplies, and rejects the
 * whole value at the first bad field. Serializing writes every field, either as a sorted JSON
 * object or as ordered text for the web page. RecordingState and log strings also get their text
 * forms here.
 */
#include "app/types.hpp"

#include <array>
#include <bitset>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "util/json_read.hpp"

namespace quillmere {

using nlohmann::json;

namespace {

std::string dump(const json& value) {
  // A text that is not valid UTF-8 must not make writing fail; it is written with U+FFFD.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<RecordingMode, std::string> mode_from_name(const std::string& name) {
  if (name == "toggle") return RecordingMode::Toggle;
  if (name == "auto_silence") return RecordingMode::AutoSilence;
  // The bad name is run through dump, so it appears quoted and escaped in the message, for example
  // unknown variant "push".
  return std::unexpected(fmt::format("unknown variant {}, expected `toggle` or `auto_silence`", dump(json(name))));
}

}  // namespace

std::string_view to_string(RecordingMode mode) {
  return mode == RecordingMode::AutoSilence ? "auto_silence" : "toggle";
}

std::expected<RecordingMode, std::string> deserialize_recording_mode(const json& value) {
  if (value.is_string()) return mode_from_name(value.get_ref<const std::string&>());
  // Besides a bare string, an object with exactly one key is accepted. {"toggle": null} reads as
  // Toggle, {"toggle": 1} fails on the value's type, and {"a":null,"b":null} fails on its two
  // entries.
  if (value.is_object()) {
    if (value.size() != 1) {
      return std::unexpected(
          fmt::format("invalid value: map with {} entries, expected map with a single key", value.size()));
    }
    auto mode = mode_from_name(value.begin().key());
    if (mode && !value.begin().value().is_null()) {
      return std::unexpected(invalid_type(value.begin().value(), "unit variant"));
    }
    return mode;
  }
  return std::unexpected(invalid_type(value, "`toggle` or `auto_silence`"));
}

ReadResult read_into(const json& value, RecordingMode& out) {
  auto mode = deserialize_recording_mode(value);
  if (!mode) return std::unexpected(std::move(mode.error()));
  out = *mode;
  return {};
}

namespace {

template <class T>
json to_json_value(const T& value) {
  // RecordingMode is written as its name string; every other member type goes through nlohmann's
  // own conversion.
  if constexpr (std::is_same_v<T, RecordingMode>) {
    return to_string(value);
  } else {
    return value;
  }
}

template <auto Member>
constexpr SettingsField field(std::string_view name) {
  return {name, [](const json& value, AppSettings& settings) { return read_into(value, settings.*Member); },
          [](const AppSettings& settings) { return to_json_value(settings.*Member); }};
}

// Field order: the order of the array form and of the text the web page receives.
constexpr std::array settings_fields{
    field<&AppSettings::hotkey>("hotkey"),
    field<&AppSettings::recording_mode>("recording_mode"),
    field<&AppSettings::auto_silence_duration_ms>("auto_silence_duration_ms"),
    field<&AppSettings::auto_paste>("auto_paste"),
    field<&AppSettings::paste_to_original_window>("paste_to_original_window"),
    field<&AppSettings::cancel_hotkey>("cancel_hotkey"),
    field<&AppSettings::ptt_hotkey>("ptt_hotkey"),
    field<&AppSettings::history_enabled>("history_enabled"),
    field<&AppSettings::max_history_entries>("max_history_entries"),
    field<&AppSettings::max_recording_duration_secs>("max_recording_duration_secs"),
    field<&AppSettings::launch_at_login>("launch_at_login"),
    field<&AppSettings::language>("language"),
    field<&AppSettings::strict_language>("strict_language"),
    field<&AppSettings::custom_api_url>("custom_api_url"),
    field<&AppSettings::show_recording_overlay>("show_recording_overlay"),
    field<&AppSettings::completion_notification>("completion_notification"),
    field<&AppSettings::initial_prompt>("initial_prompt"),
    field<&AppSettings::onboarding_completed>("onboarding_completed"),
};

// A linear search over the 18 names; an unknown key gives nothing. For example, "sound_feedback"
// maps to index 15, the same index as "completion_notification".
std::optional<std::size_t> field_index(std::string_view key) {
  // Older settings files call the completion notification "sound_feedback".
  if (key == "sound_feedback") key = "completion_notification";
  for (std::size_t i = 0; i < settings_fields.size(); ++i) {
    if (settings_fields[i].name == key) return i;
  }
  return std::nullopt;
}

}  // namespace

std::span<const SettingsField> all_settings_fields() { return settings_fields; }

AppSettings AppSettings::defaults() { return default_settings(); }

std::expected<AppSettings, std::string> AppSettings::deserialize(const json& value) {
  AppSettings settings = defaults();
  if (value.is_object()) {
    // The bits are indexed by field, not by key text. An object holding both "sound_feedback" and
    // "completion_notification" is therefore rejected as a duplicate.
    std::bitset<settings_fields.size()> seen;
    for (const auto& [key, entry] : value.items()) {
      const auto index = field_index(key);
      // Unknown keys are skipped rather than rejected.
      if (!index) continue;
      if (seen[*index]) {
        return std::unexpected(fmt::format("duplicate field `{}`", settings_fields[*index].name));
      }
      seen.set(*index);
      // in_field receives the key as written in the input, not the table name.
      if (auto read = in_field(key, settings_fields[*index].read(entry, settings)); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    return settings;
  }
  if (value.is_array()) {
    // An array is read by position in table order, and a shorter array leaves the rest at their
    // defaults. For example, ["ctrl+space"] sets only hotkey.
    if (value.size() > settings_fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct AppSettings with at most {} elements",
                                         value.size(), settings_fields.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = in_field(settings_fields[i].name, settings_fields[i].read(value[i], settings)); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    return settings;
  }
  return std::unexpected(invalid_type(value, "struct AppSettings"));
}

json AppSettings::serialize() const {
  json object = json::object();
  // nlohmann::json objects keep their keys sorted, so table order is lost here;
  // to_ordered_json_text keeps it.
  for (const auto& f : settings_fields) object[std::string(f.name)] = f.write(*this);
  return object;
}

std::string AppSettings::to_ordered_json_text() const {
  std::string text = "{";
  for (const auto& f : settings_fields) {
    // A comma goes before every field except the first, detected by the text having grown past the
    // opening brace.
    if (text.size() > 1) text += ',';
    text += fmt::format("\"{}\":{}", f.name, dump(f.write(*this)));
  }
  return text + '}';
}

json RecordingState::serialize() const {
  switch (kind_) {
    case Kind::Idle: return "idle";
    case Kind::Recording: return "recording";
    case Kind::Transcribing: return "transcribing";
    case Kind::Error: return json::object({{"error", message_}});
  }
  return nullptr;
}

std::string RecordingState::to_json_text() const { return dump(serialize()); }

std::string escaped_for_log(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

std::string to_string(const RecordingState& state) {
  switch (state.kind()) {
    case RecordingState::Kind::Idle: return "Idle";
    case RecordingState::Kind::Recording: return "Recording";
    case RecordingState::Kind::Transcribing: return "Transcribing";
    case RecordingState::Kind::Error: return "Error(" + escaped_for_log(state.error_message()) + ")";
  }
  return {};
}

}  // namespace quillmere
