/*
 * Answers the permission and browser questions from what the desktop offers: microphone access is
 * a working audio-server connection, accessibility trust is the XTest extension on the default
 * display, and a URL goes to GIO's default handler for its scheme.
 */
#include "platform/linux/linux_system.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

#include "platform/linux/glib/glib_error.hpp"

namespace quillmere {

std::expected<void, std::string> LinuxSystem::microphone_access() {
  const auto connection = pulse_->get();
  if (!connection) return std::unexpected(connection.error());
  return {};
}

bool LinuxSystem::accessibility_trusted() {
  // Opens and closes a display connection of its own on each call; with no reachable display,
  // DISPLAY unset say, the answer is untrusted.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool present = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
  XCloseDisplay(display);
  return present;
}

std::expected<void, std::string> LinuxSystem::open_url(std::string_view url) {
  const std::string address(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    return std::unexpected("cannot open " + address + ": " + take_error_message(error));
  }
  return {};
}

}  // namespace quillmere
