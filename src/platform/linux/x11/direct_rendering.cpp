/*
 * Caches in a function-local static whether the X server advertises DRI3 or DRI2, probing on the
 * first call only.
 */
#include "platform/linux/x11/direct_rendering.hpp"

#include <X11/Xlib.h>

namespace quillmere {

bool x11_direct_rendering() {
  static const bool direct = [] {
    Display* display = XOpenDisplay(nullptr);
    // With no display there is no X server to lack DRI, so the answer is true.
    if (!display) return true;
    int opcode = 0, event = 0, error = 0;
    const bool found = XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
                       XQueryExtension(display, "DRI2", &opcode, &event, &error);
    XCloseDisplay(display);
    return found;
  }();
  return direct;
}

}  // namespace quillmere
