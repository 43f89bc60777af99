#pragma once
// System-wide keyboard shortcuts with press and release.

#include <expected>
#include <functional>
#include <string>

#include "platform/hotkey_accelerator.hpp"

namespace quillmere {

enum class ShortcutState { Pressed, Released };

// Called once when the shortcut goes down (holding it gives no further presses) and once when
// its key comes up. Runs on the service's own thread and must not block there.
using ShortcutHandler = std::function<void(const Accelerator&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Fails when the shortcut is registered already, is held by another application, or no key of
  // the keyboard produces its key.
  virtual std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                             ShortcutHandler handler) = 0;
  // Fails when the shortcut is not registered.
  virtual std::expected<void, std::string> unregister(const Accelerator& accelerator) = 0;
  virtual bool is_registered(const Accelerator& accelerator) = 0;
  virtual std::expected<void, std::string> unregister_all() = 0;
};

}  // namespace quillmere
