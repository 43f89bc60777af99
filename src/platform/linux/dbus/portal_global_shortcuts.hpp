#pragma once
// Global shortcuts through the desktop portal's GlobalShortcuts interface (KDE Plasma): the
// desktop owns the keys and says when one goes down (Activated) and up (Deactivated), so they
// work in native Wayland windows too. Plasma 5.27 binds only the shortcuts named when a session
// is made, so every change makes a new session with the whole set. Handlers run on the
// service's own thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "platform/global_shortcuts.hpp"
#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {

// The trigger in the portal's form ("CTRL+ALT+d": modifiers, then the XKB keysym name); empty
// when the key has no keysym.
std::string portal_trigger(const Accelerator& accelerator);

class PortalGlobalShortcuts final : public GlobalShortcuts {
 public:
  // Whether the running desktop's own portal backend offers global shortcuts.
  static bool offered(const std::string& current_desktop);
  static std::expected<std::unique_ptr<PortalGlobalShortcuts>, std::string> open();
  ~PortalGlobalShortcuts() override;

  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) override;
  std::expected<void, std::string> unregister(const Accelerator& accelerator) override;
  bool is_registered(const Accelerator& accelerator) override;
  std::expected<void, std::string> unregister_all() override;

 private:
  PortalGlobalShortcuts(GObjectPtr<GDBusConnection> bus, std::string portal_owner);

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self);
  // A new session binding `wanted`; on success it replaces the old one. Holds `change_`.
  std::expected<void, std::string> bind(const std::map<std::string, Accelerator>& wanted, const std::string& must_bind);
  std::map<std::string, Accelerator> bound();

  GObjectPtr<GDBusConnection> bus_;
  GMainContext* context_;
  GMainLoop* loop_;
  guint subscription_ = 0;
  std::thread thread_;

  std::mutex change_;  // one change of the set at a time
  std::mutex mutex_;   // what the signal handler reads
  std::string session_;
  std::map<std::string, Accelerator> bound_;  // by shortcut id
  std::map<std::string, std::shared_ptr<const ShortcutHandler>> handlers_;
};

}  // namespace quillmere
