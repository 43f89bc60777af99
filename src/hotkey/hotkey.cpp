#include "hotkey/hotkey.hpp"

#include <memory>
#include <string>

#include "app/state.hpp"
#include "platform/global_shortcuts.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "util/runtime.hpp"

namespace quillmere::HotkeyManager {
namespace {

// The handlers live inside the shortcut service, which the App owns: they hold the App weakly so
// that the App and its service do not keep each other alive.
class AppRef {
 public:
  explicit AppRef(const AppHandle& app) : app_(app.app()) {}
  std::optional<AppHandle> lock() const {
    auto app = app_.lock();
    if (!app) return std::nullopt;
    return AppHandle(std::move(app));
  }

 private:
  std::weak_ptr<App> app_;
};

// Runs `flow(app, stop)` as a task of its own; nobody waits for it.
template <class Flow>
void spawn_flow(AppHandle app, Flow flow) {
  static_cast<void>(spawn([app = std::move(app), flow](std::stop_token stop) { flow(app, stop); }));
}

struct ToggleShortcutHandler {
  AppRef app;
  void operator()(const Accelerator&, ShortcutState event) const {
    if (event != ShortcutState::Pressed) return;
    if (auto handle = app.lock()) toggle_pressed(*handle);
  }
};

struct PushToTalkShortcutHandler {
  AppRef app;
  void operator()(const Accelerator&, ShortcutState event) const {
    if (auto handle = app.lock()) push_to_talk(*handle, event);
  }
};

struct CancelShortcutHandler {
  AppRef app;
  void operator()(const Accelerator&, ShortcutState event) const {
    if (event != ShortcutState::Pressed) return;
    if (auto handle = app.lock()) cancel_pressed(*handle);
  }
};

struct ProbeShortcutHandler {
  void operator()(const Accelerator&, ShortcutState) const {}
};

struct Texts {
  const char* invalid;      // followed by "'{accel}': {e}"
  const char* registering;  // followed by "{e}"
};

constexpr Texts record_texts{"Invalid shortcut '", "Failed to register shortcut: "};
constexpr Texts ptt_texts{"Invalid PTT shortcut '", "Failed to register PTT shortcut: "};
constexpr Texts cancel_texts{"Invalid cancel shortcut '", "Failed to register cancel shortcut: "};

std::expected<Accelerator, std::string> parse(std::string_view accelerator, const Texts& texts) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(texts.invalid + std::string(accelerator) + "': " + parsed.error());
  return parsed;
}

std::expected<void, std::string> bind_shortcut(const AppHandle& app, std::string_view accelerator, const Texts& texts,
                                               ShortcutHandler handler) {
  const auto parsed = parse(accelerator, texts);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto registered = app.shortcuts().register_shortcut(*parsed, std::move(handler)); !registered) {
    return std::unexpected(texts.registering + registered.error());
  }
  return {};
}

// Unregisters `accelerator` if it parses; every failure is ignored.
void unregister_quietly(const AppHandle& app, std::string_view accelerator) {
  if (const auto parsed = parse_accelerator(accelerator)) static_cast<void>(app.shortcuts().unregister(*parsed));
}

}  // namespace

void toggle_pressed(const AppHandle& app) {
  if (app.state().hotkeys_suspended->load()) return;
  spawn_flow(app, [](const AppHandle& a, std::stop_token stop) { state_machine::toggle_recording(a, stop); });
}

void push_to_talk(const AppHandle& app, ShortcutState event) {
  auto& state = app.state();
  if (state.hotkeys_suspended->load()) return;
  // Only the first press of a burst starts, and only the release after it stops.
  if (event == ShortcutState::Pressed) {
    if (!state.ptt_held->exchange(true, std::memory_order_acq_rel)) {
      spawn_flow(app, [](const AppHandle& a, std::stop_token stop) { state_machine::ptt_start(a, stop); });
    }
  } else if (state.ptt_held->exchange(false, std::memory_order_acq_rel)) {
    spawn_flow(app, [](const AppHandle& a, std::stop_token) { state_machine::ptt_stop(a); });
  }
}

void cancel_pressed(const AppHandle& app) {
  spawn_flow(app, [](const AppHandle& a, std::stop_token) { state_machine::cancel_recording(a); });
}

std::expected<void, std::string> register_hotkey(const AppHandle& app, std::string_view accelerator) {
  return bind_shortcut(app, accelerator, record_texts, ToggleShortcutHandler{AppRef(app)});
}

std::expected<void, std::string> register_ptt(const AppHandle& app, std::string_view accelerator) {
  return bind_shortcut(app, accelerator, ptt_texts, PushToTalkShortcutHandler{AppRef(app)});
}

std::expected<void, std::string> register_cancel(const AppHandle& app, std::string_view accelerator) {
  return bind_shortcut(app, accelerator, cancel_texts, CancelShortcutHandler{AppRef(app)});
}

void unregister_cancel(const AppHandle& app, std::string_view accelerator) { unregister_quietly(app, accelerator); }

void unregister_ptt(const AppHandle& app, std::string_view accelerator) { unregister_quietly(app, accelerator); }

bool is_registered(const AppHandle& app, std::string_view accelerator) {
  const auto parsed = parse_accelerator(accelerator);
  return parsed && app.shortcuts().is_registered(*parsed);
}

std::expected<void, std::string> update(const AppHandle& app, std::string_view old_accelerator,
                                        std::string_view new_accelerator) {
  if (!old_accelerator.empty()) unregister_quietly(app, old_accelerator);
  auto registered = register_hotkey(app, new_accelerator);
  if (!registered && !old_accelerator.empty()) static_cast<void>(register_hotkey(app, old_accelerator));
  return registered;
}

std::expected<void, std::string> update_ptt(const AppHandle& app, std::string_view old_accelerator,
                                            std::string_view new_accelerator) {
  if (!old_accelerator.empty()) unregister_ptt(app, old_accelerator);
  if (new_accelerator.empty()) return {};
  auto registered = register_ptt(app, new_accelerator);
  if (!registered && !old_accelerator.empty()) static_cast<void>(register_ptt(app, old_accelerator));
  return registered;
}

std::expected<void, std::string> validate_available(const AppHandle& app, std::string_view accelerator) {
  const auto parsed = parse(accelerator, record_texts);
  if (!parsed) return std::unexpected(parsed.error());
  auto& shortcuts = app.shortcuts();
  if (auto registered = shortcuts.register_shortcut(*parsed, ProbeShortcutHandler{}); !registered) {
    return std::unexpected(record_texts.registering + registered.error());
  }
  if (auto removed = shortcuts.unregister(*parsed); !removed) {
    return std::unexpected("Failed to unregister shortcut: " + removed.error());
  }
  return {};
}

}  // namespace quillmere::HotkeyManager
