#pragma once
// The desktop the paste goes to: which application is in front, bringing one forward, and the
// paste keystroke. Each call blocks and stands alone; the engine runs them on the blocking pool.

#include <expected>
#include <string>
#include <string_view>

namespace quillmere {

struct DesktopError {
  enum class Kind {
    // The session offers no way to do it (no XTest, no virtual keyboard, no portal).
    unavailable,
    // A way exists and the user or the desktop declined it.
    refused,
    // It was tried and went wrong.
    failed,
  };
  Kind kind = Kind::failed;
  // For unavailable and refused, one sentence for the user that says what the session lacks or
  // where to allow it; for failed, what went wrong.
  std::string message;

  friend bool operator==(const DesktopError&, const DesktopError&) = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The application of the active window, as activate_app() takes it; empty when no window is
  // active.
  virtual std::expected<std::string, DesktopError> frontmost_app_name() = 0;

  // Brings the topmost window of `app_name` forward.
  virtual std::expected<void, DesktopError> activate_app(std::string_view app_name) = 0;

  // Lets go of the modifiers the user may still hold, then types the active window's paste:
  // Ctrl+Shift+V in a terminal emulator, else Ctrl+V. Success means the keys were sent.
  virtual std::expected<void, DesktopError> send_paste_keystroke() = 0;
};

}  // namespace quillmere
