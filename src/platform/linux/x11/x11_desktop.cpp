/*
 * Serves the desktop queries and actions over one Xlib connection. It reads _NET_ACTIVE_WINDOW and
 * the client lists from the root window, reads a window's WM_CLASS, asks the window manager to
 * raise a window with a _NET_ACTIVE_WINDOW client message, and fakes the paste keys with XTest.
 * Each public method takes mutex_ first and checks display_; the private helpers expect the lock
 * to be held already. X errors go to trap_, whose sync() waits for the server and hands back the
 * first error. A window that vanishes between being listed and having its WM_CLASS read shows up
 * only as a trapped error, which the callers drop.
 */
#include "platform/linux/x11/x11_desktop.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/x11/terminal_emulators.hpp"

namespace quillmere {
namespace {

// An untrusted connection (ssh -X) does not see XTest at all.
constexpr const char* needs_xtest =
    "Auto-paste needs an X server with the XTest extension, on a trusted connection (ssh -Y rather than ssh -X).";
// What an untrusted connection (ssh -X, an X security policy) meets when it fakes input.
constexpr const char* xtest_refused =
    "The X server does not let Quillmere send key strokes (XTest); auto-paste needs a trusted X connection.";

// Builds the two DesktopError kinds the methods return; the refused kind is built inline for an
// XTest BadAccess.
DesktopError unavailable(std::string message) { return {DesktopError::Kind::unavailable, std::move(message)}; }
DesktopError failed(std::string message) { return {DesktopError::Kind::failed, std::move(message)}; }

// The modifiers the user may still hold from the hotkey; held, they would turn Ctrl+V into
// another shortcut.
constexpr std::array<KeySym, 10> released_modifiers{XK_Super_L,   XK_Super_R, XK_Shift_L, XK_Shift_R, XK_Control_L,
                                                    XK_Control_R, XK_Alt_L,   XK_Alt_R,   XK_Meta_L,  XK_Meta_R};

// Copies of both WM_CLASS strings, so that Xlib's buffers can be freed at once; either one is
// empty when the hint lacks it.
struct WindowClass {  // WM_CLASS
  std::string instance;
  std::string app_class;
};

// A list of windows stored in a property, empty when the property is not there (a window manager
// may delete it while the list is empty); none when it cannot be read.
std::optional<std::vector<Window>> window_list(Display* display, Window window, Atom property) {
  // Reads up to 65536 32-bit units from offset 0 and never deletes the property; a longer list is
  // cut at that length.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 65536, False, XA_WINDOW, &type, &format, &count, &remaining,
                         &data) != Success)
    return std::nullopt;
  std::vector<Window> windows;
  // A property of another type, or a missing one (type None), still returns Success with no items,
  // so it gives an empty list rather than none.
  if (type == XA_WINDOW && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    windows.assign(values, values + count);
  }
  // data is null when nothing came back; when it is set, it belongs to Xlib and must go back
  // through XFree.
  if (data) XFree(data);
  return windows;
}

// None when the window has no WM_CLASS or the call fails, as it does for a window that is already
// gone; that case also raises an X error, which the caller's trap_->sync() collects.
std::optional<WindowClass> window_class(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  // Null strings become empty strings before Xlib's copies are freed.
  WindowClass result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return result;
}

}  // namespace

// Always returns an object. When XOpenDisplay fails, display_ is null and every public method
// answers unavailable.
std::unique_ptr<X11Desktop> X11Desktop::open(const char* display_name) {
  return std::unique_ptr<X11Desktop>(new X11Desktop(XOpenDisplay(display_name)));
}

// With no display there is no trap and has_xtest_ stays false; otherwise the trap is in place
// before the first request on the connection.
X11Desktop::X11Desktop(Display* display) : display_(display) {
  if (!display_) return;
  trap_ = std::make_unique<XErrorTrap>(display_);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != 0;
}

// The trap's entry for this Display* goes before XCloseDisplay frees the pointer, so a later
// connection given the same address never finds it.
X11Desktop::~X11Desktop() {
  trap_.reset();
  if (display_) XCloseDisplay(display_);
}

// only_if_exists is False, so a missing atom is created rather than returned as None.
Atom X11Desktop::atom(const char* name) { return XInternAtom(display_, name, False); }

// None when no window is active.
std::expected<Window, DesktopError> X11Desktop::active_window() {
  // The property holds a single window. An empty list and a stored 0 both come back as None.
  const auto active = window_list(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"));
  if (!active) return std::unexpected(failed("the active window (_NET_ACTIVE_WINDOW) cannot be read"));
  return active->empty() ? None : active->front();
}

std::expected<std::string, DesktopError> X11Desktop::frontmost_app_name() {
  std::lock_guard lock(mutex_);
  if (!display_) return std::unexpected(unavailable(needs_xtest));
  const auto active = active_window();
  if (!active) return std::unexpected(active.error());
  // Having no active window is no error: the empty name goes back as a success.
  if (*active == None) return std::string();
  const auto found = window_class(display_, *active);
  trap_->sync();  // a window that closed meanwhile is no error: there is just no name
  if (!found) return std::string();
  // The class wins over the instance: a window with class "Firefox" and instance "Navigator"
  // answers "Firefox".
  return found->app_class.empty() ? found->instance : found->app_class;
}

std::expected<void, DesktopError> X11Desktop::activate_app(std::string_view app_name) {
  std::lock_guard lock(mutex_);
  if (!display_) return std::unexpected(unavailable(needs_xtest));
  const Window root = DefaultRootWindow(display_);
  // _NET_CLIENT_LIST_STACKING runs bottom to top, so walking it backwards meets the topmost window
  // first. The unordered _NET_CLIENT_LIST is read only when the stacking list comes back empty; a
  // stacking list that cannot be read is an error with no fallback.
  auto clients = window_list(display_, root, atom("_NET_CLIENT_LIST_STACKING"));
  if (clients && clients->empty()) clients = window_list(display_, root, atom("_NET_CLIENT_LIST"));
  if (!clients) return std::unexpected(failed("the window manager's list of windows cannot be read"));

  Window by_class = None;
  Window by_instance = None;
  // The walk ends at the first class match, which is then the topmost one. An instance match only
  // records the topmost such window and the walk goes on, because a class match anywhere beats it.
  // Example, top to bottom: instance "foo", class "bar", class "foo"; the third window is chosen.
  for (auto window = clients->rbegin(); window != clients->rend() && by_class == None; ++window) {
    const auto found = window_class(display_, *window);
    if (!found) continue;
    if (found->app_class == app_name)
      by_class = *window;
    else if (found->instance == app_name && by_instance == None)
      by_instance = *window;
  }
  // Drops errors from windows that closed during the walk, so they are not blamed on the
  // activation request below.
  trap_->sync();
  const Window target = by_class != None ? by_class : by_instance;
  if (target == None)
    return std::unexpected(failed("no window of an application named \"" + std::string(app_name) + "\" is open"));

  // The activation request in EWMH form. It is sent to the root window with the substructure
  // masks, so that the window manager, which redirects them, receives it; data.l[1] carries
  // CurrentTime as the timestamp.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the request comes from a pager-like tool, not the application
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Only errors the server reports count here; whether the window manager honours the request is
  // not checked.
  if (trap_->sync() != Success)
    return std::unexpected(failed("the window of \"" + std::string(app_name) + "\" could not be activated"));
  return {};
}

// Runs under the caller's lock. A failure to read the active window or its class gives false and
// so plain Ctrl+V, and for the same reason the sync result is dropped.
bool X11Desktop::active_window_is_terminal() {
  const auto active = active_window();
  if (!active || *active == None) return false;
  const auto found = window_class(display_, *active);
  trap_->sync();
  return found && is_terminal_emulator(found->instance, found->app_class);
}

std::expected<void, DesktopError> X11Desktop::send_paste_keystroke() {
  std::lock_guard lock(mutex_);
  // Without XTest no key can be faked, so the answer is unavailable rather than failed.
  if (!display_ || !has_xtest_) return std::unexpected(unavailable(needs_xtest));
  // A key code of 0 means no key in the current map produces that keysym.
  const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  const KeyCode v = XKeysymToKeycode(display_, XK_v);
  // Asked before any key is faked, so the choice follows the window that will receive the keys.
  const bool with_shift = active_window_is_terminal();
  // Shift is needed only for terminals; a keyboard without Shift_L can still paste with Ctrl+V
  // elsewhere.
  if (control == 0 || v == 0 || (with_shift && shift == 0))
    return std::unexpected(
        failed(with_shift ? "no keys of this keyboard type Ctrl+Shift+V" : "no keys of this keyboard type Ctrl+V"));

  // XQueryKeymap fills 256 bits, one per key code, at bit code % 8 of byte code / 8: key code 37
  // is bit 5 of byte 4. Codes below 8 are skipped because X never uses them.
  std::array<char, 32> held{};
  XQueryKeymap(display_, held.data());
  bool released = false;
  for (unsigned code = 8; code < 256; ++code) {
    if ((static_cast<unsigned char>(held[code / 8]) & (1u << (code % 8))) == 0) continue;
    // Only the keysym at group 0, level 0 is checked, so a held key is released when its base
    // symbol is one of the listed modifiers.
    const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
    if (std::ranges::find(released_modifiers, keysym) == released_modifiers.end()) continue;
    // A faked release of a key the user may still physically hold; it is not pressed again after
    // the paste.
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    released = true;
  }
  // The target is given time to take in the releases; with no key held there is nothing to take.
  if (released) {
    XFlush(display_);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  // The keys nest and unwind in reverse order, Ctrl, Shift and V down, then V, Shift and Ctrl up,
  // so V always arrives with its modifiers held.
  XTestFakeKeyEvent(display_, control, True, CurrentTime);
  if (with_shift) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XTestFakeKeyEvent(display_, v, True, CurrentTime);
  XTestFakeKeyEvent(display_, v, False, CurrentTime);
  if (with_shift) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XTestFakeKeyEvent(display_, control, False, CurrentTime);
  // One sync covers all the faked events.
  const auto error = trap_->sync();
  if (error == BadAccess) return std::unexpected(DesktopError{DesktopError::Kind::refused, xtest_refused});
  if (error != Success)
    return std::unexpected(failed("the X server answered the paste keystroke with error " + std::to_string(error)));
  return {};
}

}  // namespace quillmere
