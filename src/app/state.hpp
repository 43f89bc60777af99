#pragma once
// The process-wide application state. Every field is its own shared object, so a copy of
// AppState reaches the same fields and one field can be handed on alone (the stop flag goes to
// the capture loop and the level emitter). Each accessor takes one lock, copies or replaces one
// value and lets go; nothing here holds a lock while taking another.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "app/app_events.hpp"
#include "app/recording_state_machine.hpp"
#include "app/types.hpp"
#include "util/guarded.hpp"
#include "util/runtime.hpp"

namespace quillmere {

class AppState {
 public:
  // Idle, the embedded default settings, every optional empty and every flag false.
  AppState();

  RecordingState get_recording_state() const;
  void set_recording_state(RecordingState state);

  AppSettings get_settings() const;
  void set_settings(AppSettings new_settings);

  std::optional<std::string> get_active_app() const;
  void set_active_app(std::optional<std::string> name);

  std::optional<RecordingSource> get_recording_source() const;
  void set_recording_source(std::optional<RecordingSource> source);

  // Each recording has a stop flag of its own, made when it starts; a stop or a cancel requests
  // stop on it, and the capture loop and the level emitter both end on it. A start right after a
  // cancel must not clear the flag that the cancelled capture and its level emitter have not seen
  // yet. Copies share the flag; a wait on its token ends the moment it is set.
  std::stop_source get_stop_flag() const;
  std::stop_source new_stop_flag();

  // A handle already stored is dropped without aborting its task, which runs on detached.
  void set_recording_task(std::optional<Task<>> task);
  std::optional<Task<>> take_recording_task();

  // The five fields with accessors above are meant to be used through them. A lock of theirs
  // counts as broken once a holder threw inside it; the accessors then raise a FatalError.
  std::shared_ptr<Guarded<RecordingState>> recording_state;
  std::shared_ptr<Guarded<AppSettings, std::shared_mutex>> settings;
  std::shared_ptr<Guarded<std::optional<std::string>>> active_app_info;
  std::shared_ptr<RecordingStateMachine> state_machine;
  std::shared_ptr<Guarded<std::stop_source>> stop_flag;
  std::shared_ptr<AsyncMutex<std::optional<Task<>>>> recording_task;
  std::shared_ptr<std::atomic<bool>> hotkeys_suspended;
  std::shared_ptr<std::atomic<bool>> ptt_held;
  std::shared_ptr<Guarded<std::optional<RecordingSource>>> recording_source;
  // The version an update check found; its users lock it themselves.
  std::shared_ptr<Guarded<std::optional<std::string>>> pending_update;
  std::shared_ptr<AppEvents> events;
  // How long an error shows before the state goes back to Idle. A plain value, copied with the
  // state: set it before the first recording starts (tests shorten it).
  std::chrono::milliseconds error_reset_delay = std::chrono::seconds(3);
};

}  // namespace quillmere
