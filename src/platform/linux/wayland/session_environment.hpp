#pragma once
// Whether the program runs in a Wayland session, from its environment alone. Header-only: the
// web-view module asks too, and links nothing of the program's.

#include <cstdlib>
#include <string>

namespace quillmere {

struct SessionEnvironment {
  std::string wayland_display;  // $WAYLAND_DISPLAY
  std::string session_type;     // $XDG_SESSION_TYPE
  std::string current_desktop;  // $XDG_CURRENT_DESKTOP, names separated by ':'
  std::string sway_socket;      // $SWAYSOCK

  static SessionEnvironment from_process() {
    auto variable = [](const char* name) {
      const char* value = std::getenv(name);
      return std::string(value != nullptr ? value : "");
    };
    return {variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("XDG_CURRENT_DESKTOP"),
            variable("SWAYSOCK")};
  }
};

// A Wayland session: a compositor to connect to, in a session that does not call itself X11.
inline bool is_wayland_session(const SessionEnvironment& environment) {
  return !environment.wayland_display.empty() && environment.session_type != "x11";
}

}  // namespace quillmere
