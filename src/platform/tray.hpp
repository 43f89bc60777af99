#pragma once
// The menu-bar tray: one icon with a tooltip and a menu of plain items and separators. Every
// operation may be called from any thread; menu events arrive on the main thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rgba_image.hpp"

namespace quillmere {

// A separator is the item without an identifier.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;

  static TrayMenuItem separator() { return {}; }
  bool is_separator() const { return id.empty(); }

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

struct TrayOptions {
  std::string id;
  RgbaImage icon{};
  bool icon_is_template = false;
  TrayMenu menu{};
  bool menu_on_left_click = true;
  // Gets the identifier of the menu item that was clicked.
  std::function<void(const std::string& item_id)> on_menu_event{};
};

class Tray {
 public:
  virtual ~Tray() = default;

  // Puts the tray on the desktop; a tray is built once.
  virtual std::expected<void, std::string> build(TrayOptions options) = 0;
  // Whether the tray with this identifier has been built.
  virtual bool exists(std::string_view id) const = 0;

  virtual std::expected<void, std::string> set_icon(RgbaImage icon) = 0;
  // A template icon is recoloured by the desktop to suit the panel, where the desktop can.
  virtual std::expected<void, std::string> set_icon_as_template(bool is_template) = 0;
  virtual std::expected<void, std::string> set_tooltip(std::string tooltip) = 0;
  // No menu (nullopt) also closes the menu if it is open.
  virtual std::expected<void, std::string> set_menu(std::optional<TrayMenu> menu) = 0;
};

}  // namespace quillmere
