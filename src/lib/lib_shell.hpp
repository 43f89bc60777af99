#pragma once
// The desktop shell subscribed to what the engine publishes (app/app_events.hpp).

#include "app/app_handle.hpp"

namespace quillmere::lib {

// Before anything can publish: the setup hook calls it first. Each event's subscribers run in the
// order the shell's work must happen: the cancel key before the tray shows the state; the tray,
// the indicator and the page's event in one step.
void connect_shell(const AppHandle& app);

}  // namespace quillmere::lib
