#pragma once
// What the engine tells the desktop shell above it, which it never includes: the setup hook
// subscribes the shell (lib/lib_shell.cpp), and the engine publishes.

#include "app/types.hpp"
#include "util/signal.hpp"

namespace quillmere {

struct AppEvents {
  // Each recording state once it is shown: the tray, the indicator, the page's event.
  Signal<const RecordingState&> recording_state_changed;
  // A recording's capture runs: the first indicator can be built without holding it up.
  Signal<> capture_started;
  // The paste keystroke comes next: an open tray menu must close first. Blocking.
  Signal<> paste_ahead;
  // A recording started (true) or ended (false): the cancel key follows.
  Signal<bool> cancel_key_wanted;
  // The user clicked the notification of an available update.
  Signal<> update_notification_clicked;
};

}  // namespace quillmere
