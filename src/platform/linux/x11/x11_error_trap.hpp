#pragma once
// Catches the X errors of one connection so that they never reach Xlib's process-wide error
// handler, which GTK owns (and which would drop or misreport errors of a connection it did not
// open). Xlib calls the hook on whichever thread reads the error, inside its display lock.

#include <X11/Xlib.h>

namespace quillmere {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far, then returns the code of the
  // first error since the last call (Success when there was none) and forgets it.
  unsigned char sync();

 private:
  Display* display_;
};

}  // namespace quillmere
