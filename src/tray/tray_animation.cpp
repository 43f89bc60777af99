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
  // The handle is dropped: the task ends on its own once the state moves on.
  spawn([app, kind, colour](std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    while (sleep_for(stop, waveform_frame_interval)) {
      std::lock_guard drawing(tray_icon_mutex());
      if (app.state().get_recording_state().kind() != kind) return;
      Tray& tray = app.tray();
      if (!tray.exists(tray_id)) continue;
      const auto elapsed = std::chrono::duration<float>(std::chrono::steady_clock::now() - started);
      (void)tray.set_icon(make_waveform_icon(colour.r, colour.g, colour.b, waveform_levels(elapsed.count())));
    }
  });
}

}  // namespace quillmere::tray
