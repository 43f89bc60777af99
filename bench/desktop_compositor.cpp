// Kept out of desktop_bench.hpp: X11's macros (None, Status) break the test framework's headers
// that benchmarks include after it.

#include <chrono>
#include <string>

#include <X11/Xlib.h>

#include "desktop_bench.hpp"

namespace quillmere::bench {

bool wait_until_composited() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, selection.c_str(), False);
  const bool owned = test::eventually([&] { return XGetSelectionOwner(display, atom) != None; },
                                      std::chrono::seconds(5), std::chrono::milliseconds(50));
  XCloseDisplay(display);
  return owned;
}

}  // namespace quillmere::bench
