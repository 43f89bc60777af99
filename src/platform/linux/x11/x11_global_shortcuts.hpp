#pragma once
// Global shortcuts over X11 on a connection and thread of their own: passive key grabs on every
// root window (also with Num Lock and Caps Lock on), detectable auto-repeat so that a held key
// gives one press, releases matched by key code (the modifiers may go up first), and new grabs
// when the keyboard mapping changes (keys named by their place stay on their physical key). Handlers run on the
// shortcut thread; calls made from a handler run there directly, calls from other threads wait for that thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "platform/global_shortcuts.hpp"
#include "platform/linux/x11/x11_error_trap.hpp"
#include "platform/linux/x11/x11_keys.hpp"

namespace quillmere {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Connects to the display that DISPLAY names.
  static std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> open();
  ~X11GlobalShortcuts() override;

  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) override;
  std::expected<void, std::string> unregister(const Accelerator& accelerator) override;
  bool is_registered(const Accelerator& accelerator) override;
  std::expected<void, std::string> unregister_all() override;

 private:
  // What the server holds for one shortcut: the key code (0 when no key produces the keysym)
  // with the modifier mask, in each Num Lock and Caps Lock variant.
  struct Grab {
    KeyCode keycode = 0;
    unsigned mask = 0;
    unsigned num_lock = 0;
    friend bool operator==(const Grab&, const Grab&) = default;
  };
  struct Registration {
    std::shared_ptr<const ShortcutHandler> handler;
    Grab grab;
    bool pressed = false;
  };
  using Delivery = std::pair<Accelerator, std::shared_ptr<const ShortcutHandler>>;

  explicit X11GlobalShortcuts(Display* display);

  template <class Job>
  auto on_shortcut_thread(Job job) -> decltype(job());
  void serve();
  void run_jobs();
  void handle(XEvent& event);
  void grab_again();
  Grab grab_for(const Accelerator& accelerator) const;
  std::expected<void, std::string> take(const Accelerator& accelerator, const Grab& grab);
  void release(const Grab& grab);
  void deliver(const std::vector<Delivery>& deliveries, ShortcutState state);

  Display* display_;
  XErrorTrap trap_;
  int wake_fd_;
  ModifierBits bits_;
  KeyCodesByName key_names_;
  std::map<Accelerator, Registration> registrations_;  // shortcut thread only
  bool serving_ = true;                                // shortcut thread only
  std::mutex jobs_mutex_;
  std::vector<std::move_only_function<void()>> jobs_;
  std::thread thread_;
};

}  // namespace quillmere
