/*
 * Remembers what the tray was told through build and the later setters, counts icon and menu
 * changes, and lets a test click menu items. Setters fail until build has succeeded, and build
 * succeeds only once. State lives under mutex_, and the getters return copies taken under it.
 */
#pragma once
// A tray that remembers what it was told and lets a test click its menu items.

#include <algorithm>
#include <mutex>

#include "platform/tray.hpp"

namespace quillmere {

class FakeTray final : public Tray {
 public:
  std::expected<void, std::string> build(TrayOptions options) override {
    std::lock_guard lock(mutex_);
    if (build_error_) return std::unexpected(*build_error_);
    // A second build is refused even with the same id.
    if (built_) return std::unexpected("the tray has already been built");
    built_ = true;
    id_ = options.id;
    icon_ = std::move(options.icon);
    is_template_ = options.icon_is_template;
    menu_ = std::move(options.menu);
    menu_on_left_click_ = options.menu_on_left_click;
    on_menu_event_ = std::move(options.on_menu_event);
    return {};
  }
  bool exists(std::string_view id) const override {
    // Runs before the lock is taken, so the hook may call other tray methods, such as build, and
    // exists() reflects their effect.
    if (on_exists_) on_exists_();
    std::lock_guard lock(mutex_);
    return built_ && id_ == id;
  }
  std::expected<void, std::string> set_icon(RgbaImage icon) override {
    std::lock_guard lock(mutex_);
    if (!built_) return std::unexpected("the tray has not been built");
    icon_ = std::move(icon);
    // Counts only changes that succeeded; template and tooltip changes are not counted.
    ++icon_changes_;
    return {};
  }
  std::expected<void, std::string> set_icon_as_template(bool is_template) override {
    std::lock_guard lock(mutex_);
    if (!built_) return std::unexpected("the tray has not been built");
    is_template_ = is_template;
    return {};
  }
  std::expected<void, std::string> set_tooltip(std::string tooltip) override {
    std::lock_guard lock(mutex_);
    if (!built_) return std::unexpected("the tray has not been built");
    tooltip_ = std::move(tooltip);
    return {};
  }
  std::expected<void, std::string> set_menu(std::optional<TrayMenu> menu) override {
    std::lock_guard lock(mutex_);
    if (!built_) return std::unexpected("the tray has not been built");
    // A nullopt menu removes the menu, and click() then ignores every item.
    menu_ = std::move(menu);
    ++menu_changes_;
    return {};
  }

  // Makes the next build fail with `error`.
  void fail_build(std::string error) {
    std::lock_guard lock(mutex_);
    build_error_ = std::move(error);
  }
  // Runs `hook` at every exists() from now on, before it answers; set while no one else calls.
  void on_exists(std::function<void()> hook) { on_exists_ = std::move(hook); }
  // Clicks the item, as the desktop would: only a present, enabled item reaches the handler.
  void click(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (!menu_) return;
      // Items are matched by id. A missing item, a separator or a disabled item never reaches the
      // handler.
      auto it = std::ranges::find(*menu_, item_id, &TrayMenuItem::id);
      if (it == menu_->end() || it->is_separator() || !it->enabled) return;
      handler = on_menu_event_;
    }
    // Called after the lock is released, so the handler may change the menu.
    if (handler) handler(item_id);
  }

  RgbaImage icon() const { return locked(icon_); }
  bool is_template() const { return locked(is_template_); }
  std::optional<std::string> tooltip() const { return locked(tooltip_); }
  std::optional<TrayMenu> menu() const { return locked(menu_); }
  bool menu_on_left_click() const { return locked(menu_on_left_click_); }
  int icon_changes() const { return locked(icon_changes_); }
  int menu_changes() const { return locked(menu_changes_); }

 private:
  // Copies one field under the lock, so a getter returns a consistent snapshot.
  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  std::optional<std::string> build_error_;
  bool built_ = false;
  std::string id_;
  RgbaImage icon_;
  bool is_template_ = false;
  std::optional<std::string> tooltip_;
  std::optional<TrayMenu> menu_;
  bool menu_on_left_click_ = false;
  std::function<void(const std::string&)> on_menu_event_;
  int icon_changes_ = 0;
  int menu_changes_ = 0;
  std::function<void()> on_exists_;
};

}  // namespace quillmere
