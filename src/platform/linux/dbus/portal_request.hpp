#pragma once
// Calls to the desktop portal (org.freedesktop.portal.Desktop on the session bus). Its methods
// that may ask the user answer later, through the Response signal of a Request object whose
// path the caller can know in advance, so the signal is subscribed before the call.

#include <chrono>
#include <expected>
#include <string>

#include <gio/gio.h>

#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {

struct PortalFailure {
  enum class Kind { unreachable, cancelled, failed };
  Kind kind = Kind::failed;
  std::string message;
};

// The unique name of the connection that holds the portal's name, starting it if need be: only
// it may send the portal's signals.
std::expected<std::string, std::string> portal_owner(GDBusConnection* bus);

// The portal's interface `interface` version, or 0 when the portal or the interface is missing.
unsigned portal_interface_version(GDBusConnection* bus, const char* interface);

// Calls `method` of `interface` with `arguments` followed by an options dictionary that holds
// `options` (a{sv} entries, may be null) and a fresh handle token, and waits up to `timeout`
// for its Response. Gives the results dictionary of a response of 0.
std::expected<GVariantPtr, PortalFailure> call_portal_request(GDBusConnection* bus, const char* interface,
                                                              const char* method, GVariant* arguments,
                                                              GVariant* options, std::chrono::seconds timeout);

// A plain call of the portal (no Request); the reply, or what went wrong.
std::expected<GVariantPtr, std::string> call_portal(GDBusConnection* bus, const char* interface, const char* method,
                                                    GVariant* arguments);

// Ends a session the portal made (RemoteDesktop, GlobalShortcuts); what it granted goes with it.
void close_portal_session(GDBusConnection* bus, const std::string& session);

// Whether a portal backend that the running desktop uses (its `UseIn` names one of
// XDG_CURRENT_DESKTOP's names) implements `impl_interface`. The portal's front end falls back to
// any installed backend, such as KDE's inside GNOME, which cannot work there.
bool desktop_portal_implements(const std::string& current_desktop, const std::string& impl_interface);

}  // namespace quillmere
