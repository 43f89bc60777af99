#pragma once
// The window in front on KDE Plasma, native or X, and bringing an application's window forward:
// KWin tells no program over D-Bus, but runs scripts it is given, and a script may call back.
// Each question is a short script that calls this process back once, with a token of its own.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {

class KwinWindows {
 public:
  // None when KWin is not on the session bus.
  static std::unique_ptr<KwinWindows> open();

  // The resource class of the active window; empty when none is active.
  std::expected<std::string, std::string> active_app();
  // Activates the topmost window of `app` (its resource class, in any case); false when it has
  // none.
  std::expected<bool, std::string> activate(std::string_view app);

 private:
  KwinWindows(GObjectPtr<GDBusConnection> bus, std::string kwin) : bus_(std::move(bus)), kwin_(std::move(kwin)) {}

  // Runs `script`, which calls back with what it found; its answer.
  std::expected<std::string, std::string> ask(const std::string& script, const std::string& token);

  GObjectPtr<GDBusConnection> bus_;
  std::string kwin_;   // KWin's unique name: the one caller whose answers count
  std::mutex asking_;  // one question at a time: the answer's object has one path
};

}  // namespace quillmere
