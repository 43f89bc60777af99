/*
 * Keeps registered shortcuts in a map from accelerator to handler and logs register, unregister
 * and unregister_all calls as text. press and release call the stored handler with the matching
 * state. Tests script failures with refuse, which lasts, and fail_next_unregister, which hits
 * once.
 */
#include "fakes/fake_global_shortcuts.hpp"

#include <utility>

namespace quillmere {

std::expected<void, std::string> FakeGlobalShortcuts::register_shortcut(const Accelerator& accelerator,
                                                                        ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  calls_.push_back("register " + accelerator.to_string());
  // The call is logged before refusal, so refused attempts still show in calls(). A refusal wins
  // over the duplicate check.
  if (auto refused = refused_.find(accelerator); refused != refused_.end()) return std::unexpected(refused->second);
  if (handlers_.contains(accelerator)) return std::unexpected(accelerator.to_string() + " is already registered");
  handlers_.emplace(accelerator, std::move(handler));
  return {};
}

std::expected<void, std::string> FakeGlobalShortcuts::unregister(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  calls_.push_back("unregister " + accelerator.to_string());
  // exchange clears the failure, so only one unregister fails. The shortcut then stays registered.
  if (unregister_failure_) return std::unexpected(*std::exchange(unregister_failure_, std::nullopt));
  if (handlers_.erase(accelerator) == 0) return std::unexpected(accelerator.to_string() + " is not registered");
  return {};
}

bool FakeGlobalShortcuts::is_registered(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  return handlers_.contains(accelerator);
}

// Never fails and leaves a pending unregister failure for the next unregister.
std::expected<void, std::string> FakeGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  calls_.push_back("unregister_all");
  handlers_.clear();
  return {};
}

void FakeGlobalShortcuts::refuse(const Accelerator& accelerator, std::string reason) {
  std::lock_guard lock(mutex_);
  refused_[accelerator] = std::move(reason);
}

void FakeGlobalShortcuts::fail_next_unregister(std::string reason) {
  std::lock_guard lock(mutex_);
  unregister_failure_ = std::move(reason);
}

bool FakeGlobalShortcuts::press(const Accelerator& accelerator) { return deliver(accelerator, ShortcutState::Pressed); }

bool FakeGlobalShortcuts::release(const Accelerator& accelerator) {
  return deliver(accelerator, ShortcutState::Released);
}

// The handler is copied under the lock and called after it is released, so it may register or
// unregister shortcuts itself.
bool FakeGlobalShortcuts::deliver(const Accelerator& accelerator, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(accelerator);
    if (found == handlers_.end()) return false;
    handler = found->second;
  }
  handler(accelerator, state);
  return true;
}

// Returned in map order, not in registration order.
std::vector<Accelerator> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<Accelerator> accelerators;
  for (const auto& [accelerator, handler] : handlers_) accelerators.push_back(accelerator);
  return accelerators;
}

std::vector<std::string> FakeGlobalShortcuts::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace quillmere
