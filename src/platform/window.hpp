#pragma once
// Web-view windows of the desktop framework: how one is described before it is built, and what
// can be done with it afterwards. Every operation may be called from any thread; the framework
// carries it out on the main thread and hands back its result.

#include <expected>
#include <optional>
#include <string>

namespace quillmere {

// Logical points (the desktop's unscaled units).
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

enum class WindowType {
  normal,
  notification,  // a transient pop-up the window manager keeps out of the way of focus
};

struct WindowBuilder {
  std::string label;  // at most one window per label
  std::string route;  // a path inside the embedded page, e.g. "index.html#settings"
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalPosition> position;  // none: the window manager places it
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;  // the window and its web view
  bool always_on_top = false;
  bool focused = true;    // takes the keyboard focus when created
  bool focusable = true;  // false: never takes the keyboard focus, also when shown again
  bool visible = true;
  bool skip_taskbar = false;  // also kept off pagers
  WindowType type = WindowType::normal;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  // Raises the window and gives it the keyboard focus, bringing the program to the front.
  virtual std::expected<void, std::string> set_focus() = 0;
  // Destroys the window; its label is free again.
  virtual std::expected<void, std::string> close() = 0;
  virtual std::expected<void, std::string> set_position(LogicalPosition position) = 0;
  virtual std::expected<bool, std::string> is_visible() = 0;
};

}  // namespace quillmere
