/*
 * Builds and opens the program's web-view windows and drives the recording indicator. page_window
 * gives each window its label, a route of "index.html#" plus the label, a title and a size, and
 * window_builder picks those settings by label. open_page_window reuses a window that already
 * exists by showing and focusing it, or creates one; either way it then queues a focus on the main
 * thread. The overlay functions never touch the indicator directly: they post lambdas through
 * run_on_main_thread, so shows and hides run in the order they were asked for.
 * show_overlay_window_once_capturing also checks the recording state again once its task runs.
 */
#include "windows/windows.hpp"

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/state.hpp"

namespace quillmere::windows {
namespace {

// Sizes are in logical points. indicator_position uses all three values to place the window, and
// the geometry test expects "200 38" for its size.
constexpr double indicator_width = 200;
constexpr double indicator_height = 38;
constexpr double indicator_bottom_margin = 80;

WindowBuilder page_window(std::string_view label, std::string title, LogicalSize size) {
  WindowBuilder builder;
  builder.label = std::string(label);
  builder.route = "index.html#" + std::string(label);
  builder.title = std::move(title);
  builder.inner_size = size;
  return builder;
}

WindowBuilder indicator_builder() {
  // The indicator gets an empty title and the same route scheme as the page windows, e.g.
  // "index.html#indicator".
  WindowBuilder builder = page_window(indicator_label, "", {indicator_width, indicator_height});
  builder.resizable = false;
  builder.decorations = false;
  builder.transparent = true;
  builder.always_on_top = true;
  builder.focused = false;
  // The application the user dictates into must keep the keyboard.
  builder.focusable = false;
  builder.skip_taskbar = true;
  builder.type = WindowType::notification;
  return builder;
}

std::expected<void, std::string> open_page_window(const AppHandle& app, std::string_view label) {
  Framework& framework = app.framework();
  std::shared_ptr<Window> window = framework.get_window(label);
  if (window) {
    // A failure from show or set_focus is returned unchanged, so the queued focus below is skipped
    // for that call.
    if (auto shown = window->show(); !shown) return shown;
    if (auto focused = window->set_focus(); !focused) return focused;
  } else {
    // Only the settings, history and update labels reach this function here, so the builder comes
    // from their branches in window_builder.
    auto built = framework.create_window(window_builder(label));
    if (!built) return std::unexpected(built.error());
    window = std::move(*built);
  }
  // Both paths end here, so a reused window gets a second focus, queued on the main thread after
  // the direct set_focus above.
  activate_and_focus_window(app, window);
  return {};
}

}  // namespace

WindowBuilder window_builder(std::string_view label) {
  if (label == onboarding_label) {
    WindowBuilder builder = page_window(label, "Welcome to Quillmere", {520, 600});
    builder.centered = true;
    builder.resizable = false;
    return builder;
  }
  if (label == settings_label) return page_window(label, "Quillmere Settings", {640, 480});
  if (label == history_label) return page_window(label, "Quillmere History", {500, 600});
  if (label == update_label) return page_window(label, "Quillmere Update", {500, 520});
  // Every label not matched above, indicator_label included, falls through to the indicator's
  // builder. That builder has no position; show_overlay_window sets one before building.
  return indicator_builder();
}

LogicalPosition indicator_position(const std::expected<std::optional<Monitor>, std::string>& monitor) {
  // Used when the monitor lookup failed or there is no primary monitor.
  if (!monitor || !*monitor) return {400, 700};
  const Monitor& screen = **monitor;
  // Physical pixels are divided by the scale factor to get logical points. For example, 3840×2160
  // at origin (0, 0) with scale 2 gives 1920×1080, so the result is x = (1920 − 200) × 0.5 = 860
  // and y = 1080 − 38 − 80 = 962.
  const double width = screen.width / screen.scale_factor;
  const double height = screen.height / screen.scale_factor;
  return {screen.x / screen.scale_factor + (width - indicator_width) * 0.5,
          screen.y / screen.scale_factor + height - indicator_height - indicator_bottom_margin};
}

void activate_and_focus_window(const AppHandle& app, const std::shared_ptr<Window>& window) {
  // The shared_ptr is copied into the lambda, which keeps the window alive until the main thread
  // runs the task. The focus result is discarded.
  app.framework().run_on_main_thread([window] { (void)window->set_focus(); });
}

std::expected<void, std::string> open_settings_window(const AppHandle& app) {
  return open_page_window(app, settings_label);
}

std::expected<void, std::string> open_history_window(const AppHandle& app) {
  return open_page_window(app, history_label);
}

std::expected<void, std::string> open_update_window(const AppHandle& app) {
  return open_page_window(app, update_label);
}

// Shows and hides go to the main thread in the order they were asked for, and nobody waits for
// them: a recording's capture must not wait for the first web view to be built, which takes far
// longer than the user waits before speaking. A hide asked for during the build runs after it.
void show_overlay_window(const AppHandle& app) {
  app.framework().run_on_main_thread([app] {
    Framework& framework = app.framework();
    // A reused indicator is shown again where it already is. Its position is computed only when it
    // is built, so a change of monitor afterwards does not move it.
    if (auto window = framework.get_window(indicator_label)) {
      spdlog::debug("reusing existing indicator window");
      (void)window->show();
      return;
    }
    spdlog::info("creating new indicator window…");
    WindowBuilder builder = indicator_builder();
    builder.position = indicator_position(framework.primary_monitor());
    auto built = framework.create_window(builder);
    if (!built) {
      spdlog::error("indicator window failed: {}", built.error());
      return;
    }
    // Keep-above, set when it was built, already lifts it over other windows.
    spdlog::info("indicator window created");
  });
}

void show_overlay_window_once_capturing(const AppHandle& app) {
  // These two checks run on the caller's thread. The recording check runs later, on the main
  // thread, so a recording that ended before the task runs gets no indicator. show_overlay_window
  // then queues yet another task, so the build happens in a later main-thread turn.
  if (overlay_built(app) || !overlay_enabled(app)) return;
  app.framework().run_on_main_thread([app] {
    if (app.state().get_recording_state().kind() == RecordingState::Kind::Recording) show_overlay_window(app);
  });
}

bool overlay_built(const AppHandle& app) { return app.framework().get_window(indicator_label) != nullptr; }

void hide_overlay_window(const AppHandle& app) {
  app.framework().run_on_main_thread([app] {
    if (auto window = app.framework().get_window(indicator_label)) (void)window->hide();
  });
}

// The setting is read through load_or_current on every call, so a saved change takes effect at the
// next recording.
bool overlay_enabled(const AppHandle& app) { return ConfigManager::load_or_current(app).show_recording_overlay; }

}  // namespace quillmere::windows
