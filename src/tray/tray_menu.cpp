/*
 * Builds the tray menu and tooltip from the recording state and any pending update version, and
 * routes menu clicks by item id. The row table gives each state its status line, toggle label and
 * tooltip, and build_tray_menu lays out status, toggle, an optional cancel, the update entry, the
 * windows and quit, with separators between them. Clicks that touch the recording or check for
 * updates run as spawned tasks, while window openings run inside the handler and only log a
 * failure.
 */
#include "tray/tray_menu.hpp"

#include <spdlog/spdlog.h>

#include "platform/framework.hpp"
#include "platform/global_shortcuts.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "tray/tray.hpp"
#include "tray/tray_update_check.hpp"
#include "util/runtime.hpp"
#include "windows/windows.hpp"

namespace quillmere::tray {
namespace {

struct StateRow {
  std::string_view status;
  std::string_view toggle;
  bool toggle_enabled;
  std::string_view tooltip;
};

// The fallback after the switch treats a kind value outside the four listed as Idle.
StateRow row_for(RecordingState::Kind kind) {
  switch (kind) {
    case RecordingState::Kind::Idle: return {"Ready", "Start Recording", true, "Quillmere — Ready"};
    case RecordingState::Kind::Recording: return {"🔴 Recording...", "Stop Recording", true, "Quillmere — Recording..."};
    case RecordingState::Kind::Transcribing:
      // The only row whose toggle is disabled.
      return {"⏳ Transcribing...", "Please wait...", false, "Quillmere — Transcribing..."};
    case RecordingState::Kind::Error: return {"⚠️ Error", "Start Recording", true, "Quillmere — Error"};
  }
  return row_for(RecordingState::Kind::Idle);
}

TrayMenuItem item(std::string_view id, std::string text, bool enabled = true) {
  return {std::string(id), std::move(text), enabled};
}

void log_window_error(const std::expected<void, std::string>& opened, std::string_view what) {
  if (!opened) spdlog::error("Failed to open {}: {}", what, opened.error());
}

}  // namespace

TrayMenu build_tray_menu(const RecordingState& state, const std::optional<std::string>& pending_update) {
  const StateRow row = row_for(state.kind());
  TrayMenu menu;
  menu.push_back(item("status", std::string(row.status), false));
  menu.push_back(item("toggle", std::string(row.toggle), row.toggle_enabled));
  // Cancel is offered only while recording; a transcription in progress has no cancel entry.
  if (state.kind() == RecordingState::Kind::Recording) menu.push_back(item("cancel", "Cancel Recording"));
  menu.push_back(TrayMenuItem::separator());
  // A pending version swaps the check entry for an install entry with its own id, so a click opens
  // the update window instead of checking again.
  if (pending_update) {
    menu.push_back(item("install_update", "Update to v" + *pending_update));
  } else {
    menu.push_back(item("check_update", "Check for Updates"));
  }
  menu.push_back(TrayMenuItem::separator());
  menu.push_back(item("history", "History"));
  menu.push_back(item("settings", "Settings"));
  menu.push_back(TrayMenuItem::separator());
  menu.push_back(item("quit", "Quit"));
  return menu;
}

TrayMenu build_tray_menu(const AppHandle& app, const RecordingState& state) {
  // The pending update is read at every rebuild, so the update entry follows each state change.
  return build_tray_menu(state, pending_update_version(app));
}

std::string tooltip_for(const RecordingState& state) { return std::string(row_for(state.kind()).tooltip); }

void handle_menu_event(const AppHandle& app, const std::string& item_id) {
  if (item_id == "quit") {
    // At once, without an exit request: a recording or transcription in flight is dropped. The
    // keys are given back first: the X server frees a dead client's grabs only once it notices
    // the closed connection, and a program started right after would find them taken.
    (void)app.shortcuts().unregister_all();
    app.framework().exit(0);
  } else if (item_id == "toggle") {
    // The toggle gets the spawned task's stop token, so the task can be cancelled; cancel and the
    // update check take none.
    spawn([app](std::stop_token stop) { state_machine::toggle_recording(app, stop); });
  } else if (item_id == "cancel") {
    spawn([app] { state_machine::cancel_recording(app); });
  } else if (item_id == "history") {
    log_window_error(windows::open_history_window(app), "history");
  } else if (item_id == "settings") {
    log_window_error(windows::open_settings_window(app), "settings");
  } else if (item_id == "check_update") {
    spawn([app] { check_for_update(app); });
  } else if (item_id == "install_update") {
    log_window_error(windows::open_update_window(app), "update window");
  }
}

}  // namespace quillmere::tray
