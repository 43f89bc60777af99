#pragma once
// The user's keyboard in the headless mutter session: keys sent through mutter's own remote
// desktop service, which needs no one's approval (a headless seat has no keyboard of its own).

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace quillmere::test {

class MutterKeys {
 public:
  MutterKeys() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    GVariant* created =
        call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
    if (created == nullptr) return;
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    session_ = path;
    g_variant_unref(created);
    if (GVariant* started = call(session_.c_str(), session_interface, "Start", nullptr)) {
      g_variant_unref(started);
    } else {
      session_.clear();
    }
  }
  ~MutterKeys() {
    if (!session_.empty()) {
      if (GVariant* stopped = call(session_.c_str(), session_interface, "Stop", nullptr)) g_variant_unref(stopped);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  MutterKeys(const MutterKeys&) = delete;
  MutterKeys& operator=(const MutterKeys&) = delete;

  bool ready() const { return !session_.empty(); }

  // Presses the keysyms in order and lets them go in reverse: one chord.
  bool chord(std::initializer_list<unsigned> keysyms) {
    bool sent = ready();
    for (auto keysym : keysyms) sent = sent && key(keysym, true);
    for (auto keysym = std::rbegin(keysyms); keysym != std::rend(keysyms); ++keysym) sent = key(*keysym, false) && sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return sent;
  }

 private:
  static constexpr const char* session_interface = "org.gnome.Mutter.RemoteDesktop.Session";

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* arguments) {
    return g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, interface, method, arguments,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  bool key(unsigned keysym, bool pressed) {
    GVariant* reply = call(session_.c_str(), session_interface, "NotifyKeyboardKeysym",
                           g_variant_new("(ub)", keysym, pressed ? TRUE : FALSE));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return true;
  }

  GDBusConnection* bus_ = nullptr;
  std::string session_;
};

}  // namespace quillmere::test
