/*
 * Animates the tray icon: a repeating timer draws waveform_levels of the seconds since the start,
 * and ends itself once the recording state's kind changes.
 */
#include "tray/tray_animation.hpp"

#include <chrono>

#include "app/state.hpp"
#include "platform/tray.hpp"
#include "tray/tray_menu.hpp"
#include "util/runtime.hpp"

namespace quillmere::tray {

std::mutex& tray_icon_mutex() {
  static std::mutex mutex;
  return mutex;
}

void start_waveform_animation(const AppHandle& app, RecordingState::Kind kind, Rgb colour) {
  // The handle is dropped: the ticks end on their own once the state moves on.
  const auto started = std::chrono::steady_clock::now();
  static_cast<void>(spawn_every(waveform_frame_interval, waveform_frame_interval, [app, kind, colour, started] {
    std::lock_guard drawing(tray_icon_mutex());
    if (app.state().get_recording_state().kind() != kind) return false;
    Tray& tray = app.tray();
    // A missing tray skips this frame but keeps the timer, so later ticks draw again if the tray
    // is back.
    if (!tray.exists(tray_id)) return true;
    const auto elapsed = std::chrono::duration<float>(std::chrono::steady_clock::now() - started);
    (void)tray.set_icon(make_waveform_icon(colour.r, colour.g, colour.b, waveform_levels(elapsed.count())));
    return true;
  }));
}

}  // namespace quillmere::tray
