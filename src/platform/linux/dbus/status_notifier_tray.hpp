#pragma once
// The tray as a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus. Bus
// callbacks run in the default GLib main context (the desktop's main loop); build() is called
// from a thread that has no thread-default context of its own.

#include <memory>
#include <string>

#include "platform/tray.hpp"

namespace quillmere {

// The themed icon that stands for a template icon: hosts that read IconName draw it in the
// panel's text colour; the pixmap stays for those that do not.
struct TrayIconTheme {
  std::string icon_name;   // a symbolic icon, e.g. "app.quillmere-symbolic"; empty: pixmaps only
  std::string theme_path;  // an icon theme directory to look in first; empty: the system's themes
};

class StatusNotifierTray final : public Tray {
 public:
  // `title` names the program to the panel.
  explicit StatusNotifierTray(std::string title, TrayIconTheme theme = {});
  ~StatusNotifierTray() override;
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  std::expected<void, std::string> build(TrayOptions options) override;
  bool exists(std::string_view id) const override;
  std::expected<void, std::string> set_icon(RgbaImage icon) override;
  std::expected<void, std::string> set_icon_as_template(bool is_template) override;
  std::expected<void, std::string> set_tooltip(std::string tooltip) override;
  std::expected<void, std::string> set_menu(std::optional<TrayMenu> menu) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillmere
