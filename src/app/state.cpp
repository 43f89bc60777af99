/*
 * Builds each AppState field as its own shared object. Every lock-based getter and setter goes
 * through two helpers, copy_of and replace, which take the field's lock once and turn a poisoned
 * lock into a fatal error with a per-field message. Settings use a shared mutex: readers copy
 * under a shared lock, and writers take it exclusively. The recording task sits behind an
 * AsyncMutex with its own replace and take.
 */
#include "app/state.hpp"

#include <utility>

namespace quillmere {

// error_reset_delay is not set here and keeps its three-second in-class default.
AppState::AppState()
    : recording_state(std::make_shared<Guarded<RecordingState>>()),
      settings(std::make_shared<Guarded<AppSettings, std::shared_mutex>>(AppSettings::defaults())),
      active_app_info(std::make_shared<Guarded<std::optional<std::string>>>()),
      state_machine(std::make_shared<RecordingStateMachine>()),
      stop_flag(std::make_shared<Guarded<std::stop_source>>()),
      recording_task(std::make_shared<AsyncMutex<std::optional<Task<>>>>()),
      hotkeys_suspended(std::make_shared<std::atomic<bool>>(false)),
      ptt_held(std::make_shared<std::atomic<bool>>(false)),
      recording_source(std::make_shared<Guarded<std::optional<RecordingSource>>>()),
      pending_update(std::make_shared<Guarded<std::optional<std::string>>>()),
      events(std::make_shared<AppEvents>()) {}

namespace {

// Returns a copy, so no caller keeps a reference into the guarded value once the lock is released.
template <class T>
T copy_of(Guarded<T>& field, const char* poisoned_text) {
  return or_fatal(field.lock([](const T& value) { return value; }), poisoned_text);
}

template <class T>
void replace(Guarded<T>& field, T value, const char* poisoned_text) {
  or_fatal(field.lock([&](T& stored) { stored = std::move(value); }), poisoned_text);
}

constexpr const char* recording_state_poisoned = "recording_state mutex poisoned";
constexpr const char* settings_poisoned = "settings rwlock poisoned";
constexpr const char* active_app_poisoned = "active_app_info mutex poisoned";
constexpr const char* recording_source_poisoned = "recording_source mutex poisoned";
constexpr const char* stop_flag_poisoned = "stop_flag mutex poisoned";

}  // namespace

RecordingState AppState::get_recording_state() const { return copy_of(*recording_state, recording_state_poisoned); }

void AppState::set_recording_state(RecordingState state) {
  replace(*recording_state, std::move(state), recording_state_poisoned);
}

AppSettings AppState::get_settings() const {
  return or_fatal(settings->lock_shared([](const AppSettings& value) { return value; }), settings_poisoned);
}

void AppState::set_settings(AppSettings new_settings) {
  or_fatal(settings->lock([&](AppSettings& stored) { stored = std::move(new_settings); }), settings_poisoned);
}

std::optional<std::string> AppState::get_active_app() const { return copy_of(*active_app_info, active_app_poisoned); }

void AppState::set_active_app(std::optional<std::string> name) {
  replace(*active_app_info, std::move(name), active_app_poisoned);
}

std::optional<RecordingSource> AppState::get_recording_source() const {
  return copy_of(*recording_source, recording_source_poisoned);
}

void AppState::set_recording_source(std::optional<RecordingSource> source) {
  replace(*recording_source, source, recording_source_poisoned);
}

std::stop_source AppState::get_stop_flag() const { return copy_of(*stop_flag, stop_flag_poisoned); }

// Makes a new stop_source on every call instead of clearing the old one. A capture still holding
// the previous flag therefore keeps seeing its stop request. The caller's copy shares its flag
// with the stored one.
std::stop_source AppState::new_stop_flag() {
  std::stop_source fresh;
  replace(*stop_flag, fresh, stop_flag_poisoned);
  return fresh;
}

// The old handle is dropped here, outside the lock.
void AppState::set_recording_task(std::optional<Task<>> task) { recording_task->replace(std::move(task)); }

std::optional<Task<>> AppState::take_recording_task() { return recording_task->take(); }

}  // namespace quillmere
