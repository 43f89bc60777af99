#pragma once
// Whether the program runs in a Wayland session, from its environment alone. Header-only: the
// web-view module asks too, and links nothing of the program's.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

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

// Whether `current_desktop` (XDG_CURRENT_DESKTOP: names separated by ':') names `name`, in any
// case: portal files say "gnome" where sessions say "GNOME".
inline bool names_desktop(std::string_view current_desktop, std::string_view name) {
  auto same = [](std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  };
  while (!current_desktop.empty()) {
    const auto end = current_desktop.find(':');
    if (same(current_desktop.substr(0, end), name)) return true;
    if (end == std::string_view::npos) break;
    current_desktop.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace quillmere
