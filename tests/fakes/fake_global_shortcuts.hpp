#pragma once
// Global shortcuts in memory: tests press and release registered shortcuts, mark combinations as
// held by another application, make the next unregister fail, and read what was called.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace quillmere {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) override;
  std::expected<void, std::string> unregister(const Accelerator& accelerator) override;
  bool is_registered(const Accelerator& accelerator) override;
  std::expected<void, std::string> unregister_all() override;

  // Registering `accelerator` fails with `reason` from now on.
  void refuse(const Accelerator& accelerator, std::string reason);
  void fail_next_unregister(std::string reason);
  // Calls the handler of a registered shortcut (outside the fake's lock); false when none.
  bool press(const Accelerator& accelerator);
  bool release(const Accelerator& accelerator);

  std::vector<Accelerator> registered() const;
  // "register Ctrl+Shift+Space", "unregister Escape", "unregister_all", in call order.
  std::vector<std::string> calls() const;

 private:
  bool deliver(const Accelerator& accelerator, ShortcutState state);

  mutable std::mutex mutex_;
  std::map<Accelerator, ShortcutHandler> handlers_;
  std::map<Accelerator, std::string> refused_;
  std::optional<std::string> unregister_failure_;
  std::vector<std::string> calls_;
};

}  // namespace quillmere
