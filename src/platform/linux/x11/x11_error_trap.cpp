/*
 * Keeps one slot per trapped Display* in a process-wide map guarded by trapped_mutex. A
 * wire-to-error hook, installed for every error code, writes the first error into that slot;
 * sync() flushes, waits, and swaps the slot back to Success.
 */
#include "platform/linux/x11/x11_error_trap.hpp"

#include <map>
#include <mutex>
#include <utility>

#include <X11/Xlibint.h>
#undef min
#undef max

namespace quillmere {
namespace {

std::mutex trapped_mutex;
std::map<Display*, unsigned char> first_error;  // one entry per trapped connection

Bool record_error(Display* display, XErrorEvent* event, xError*) {
  std::lock_guard lock(trapped_mutex);
  // Later errors before the next sync are dropped, and a display with no entry records nothing.
  if (auto found = first_error.find(display); found != first_error.end() && found->second == Success)
    found->second = event->error_code;
  return False;  // handled: not passed on to the process-wide handler
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  {
    std::lock_guard lock(trapped_mutex);
    first_error[display] = Success;
  }
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
}

XErrorTrap::~XErrorTrap() {
  std::lock_guard lock(trapped_mutex);
  first_error.erase(display_);
}

unsigned char XErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(trapped_mutex);
  return std::exchange(first_error[display_], static_cast<unsigned char>(Success));
}

}  // namespace quillmere
