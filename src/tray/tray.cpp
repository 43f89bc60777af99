#include "tray/tray.hpp"

#include <spdlog/spdlog.h>

#include "app/state.hpp"
#include "platform/framework.hpp"
#include "platform/tray.hpp"
#include "tray/tray_animation.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_icon_images.hpp"
#include "tray/tray_menu.hpp"
#include "windows/windows.hpp"

namespace quillmere::tray {
namespace {

// How the icon and the indicator look in each state.
struct StateLook {
  bool icon_is_template;
  const StillTrayIcon& icon;
  bool animated;
  Rgb animation_colour;
  bool shows_indicator;
};

StateLook look_for(RecordingState::Kind kind) {
  switch (kind) {
    case RecordingState::Kind::Idle: return {true, idle_tray_icon, false, idle_colour, false};
    case RecordingState::Kind::Recording: return {false, recording_tray_icon, true, recording_colour, true};
    case RecordingState::Kind::Transcribing: return {false, transcribing_tray_icon, true, transcribing_colour, true};
    case RecordingState::Kind::Error: return {false, recording_tray_icon, false, recording_colour, false};
  }
  return look_for(RecordingState::Kind::Idle);
}

}  // namespace

std::expected<void, std::string> setup_tray(const AppHandle& app) {
  TrayOptions options;
  options.id = std::string(tray_id);
  options.icon = load_tray_icon(idle_tray_icon);
  options.icon_is_template = true;
  options.menu = build_tray_menu(app, RecordingState::idle());
  options.menu_on_left_click = true;
  // Held weakly: the tray is one of the application's own services.
  options.on_menu_event = [weak_app = std::weak_ptr<App>(app.app())](const std::string& item_id) {
    if (auto held = weak_app.lock()) handle_menu_event(AppHandle(std::move(held)), item_id);
  };
  return app.tray().build(std::move(options));
}

void update_tray_state(const AppHandle& app, const RecordingState& state) {
  spdlog::debug("update_tray_state: {}", to_string(state));
  app.framework().emit("recording-state-changed", state.to_json_text());

  Tray& tray = app.tray();
  if (!tray.exists(tray_id)) return;
  // Every tray call below may fail; the tray then keeps what it showed.
  (void)tray.set_menu(build_tray_menu(app, state));
  (void)tray.set_tooltip(tooltip_for(state));

  const StateLook look = look_for(state.kind());
  {
    std::lock_guard drawing(tray_icon_mutex());
    (void)tray.set_icon_as_template(look.icon_is_template);
    (void)tray.set_icon(load_tray_icon(look.icon));
  }
  if (look.animated) start_waveform_animation(app, state.kind(), look.animation_colour);
  if (!look.shows_indicator) {
    windows::hide_overlay_window(app);
  } else if (windows::overlay_enabled(app) &&
             (state.kind() != RecordingState::Kind::Recording || windows::overlay_built(app))) {
    // Else the recording's capture job builds it (windows::show_overlay_window_once_capturing).
    windows::show_overlay_window(app);
  }
}

void dismiss_tray_menu(const AppHandle& app) {
  Tray& tray = app.tray();
  if (!tray.exists(tray_id)) return;
  // Taking the menu away closes it if it is open.
  (void)tray.set_menu(std::nullopt);
  (void)tray.set_menu(build_tray_menu(app, RecordingState::idle()));
}

std::optional<std::string> pending_update_version(const AppHandle& app) {
  if (!app.app()->state) return std::nullopt;
  auto held = app.state().pending_update->lock([](const std::optional<std::string>& version) { return version; });
  if (!held) return std::nullopt;  // a broken lock reads as no update, unlike the other fields
  return *held;
}

}  // namespace quillmere::tray
