#pragma once
// An application wired with the fakes of the desktop services, for the tray, window and
// notification tests.

#include <memory>

#include "fakes/fake_autostart.hpp"
#include "fakes/fake_framework.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_sound.hpp"
#include "fakes/fake_store_service.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/fake_updater.hpp"
#include "platform/app_handle.hpp"
#include "state.hpp"

namespace quillmere::test {

struct DesktopApp {
  explicit DesktopApp(bool has_bundle = true)
      : framework(std::make_shared<FakeFramework>()),
        tray(std::make_shared<FakeTray>()),
        notifier(std::make_shared<FakeNotifier>(has_bundle)),
        sound(std::make_shared<FakeSound>()),
        autostart(std::make_shared<FakeAutostart>()),
        updater(std::make_shared<FakeUpdater>()),
        stores(std::make_shared<FakeStoreService>()),
        handle(std::make_shared<App>(App{std::make_shared<AppState>(), services()})) {}

  AppState& state() const { return handle.state(); }

  // Sets the recording state the way the engine does before it redraws the tray.
  void enter(const RecordingState& recording_state) const { state().set_recording_state(recording_state); }

  std::shared_ptr<FakeFramework> framework;
  std::shared_ptr<FakeTray> tray;
  std::shared_ptr<FakeNotifier> notifier;
  std::shared_ptr<FakeSound> sound;
  std::shared_ptr<FakeAutostart> autostart;
  std::shared_ptr<FakeUpdater> updater;
  std::shared_ptr<FakeStoreService> stores;
  AppHandle handle;

 private:
  Services services() const {
    Services wired;
    wired.framework = framework;
    wired.tray = tray;
    wired.notifier = notifier;
    wired.sound = sound;
    wired.autostart = autostart;
    wired.updater = updater;
    wired.stores = stores;
    return wired;
  }
};

}  // namespace quillmere::test
