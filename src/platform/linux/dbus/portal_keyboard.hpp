#pragma once
// A keyboard from the desktop portal's RemoteDesktop interface: the way KDE and GNOME let a
// program type into native Wayland windows. The desktop asks the user once per session (and
// not again where it keeps the grant: the restore token is kept in a file).

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/desktop.hpp"
#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {

class PortalKeyboard {
 public:
  // Whether the running desktop's own portal backend offers RemoteDesktop with a keyboard.
  static bool offered(const std::string& current_desktop);

  // Opens a session with a keyboard; blocks while the desktop asks the user. `token_file` keeps
  // the grant between runs.
  static std::expected<std::unique_ptr<PortalKeyboard>, DesktopError> open(const std::filesystem::path& token_file);
  ~PortalKeyboard();

  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  // Ctrl+V, or Ctrl+Shift+V.
  std::expected<void, DesktopError> type_paste(bool with_shift);

  // One key of the keysym down or up, as the desktop's keymap places it.
  std::expected<void, std::string> key(unsigned keysym, bool pressed);

 private:
  PortalKeyboard(GObjectPtr<GDBusConnection> bus, std::string session)
      : bus_(std::move(bus)), session_(std::move(session)) {}

  GObjectPtr<GDBusConnection> bus_;
  std::string session_;
};

// The keyboard asked for on a thread of its own, since the desktop may ask the user first; the
// program goes on meanwhile.
class PortalKeyboardRequest {
 public:
  explicit PortalKeyboardRequest(std::filesystem::path token_file);

  // The keyboard once granted, the refusal, or while the desktop still asks, unavailable.
  std::expected<PortalKeyboard*, DesktopError> keyboard();

 private:
  struct State {
    std::mutex mutex;
    std::optional<std::expected<std::unique_ptr<PortalKeyboard>, DesktopError>> outcome;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmere
