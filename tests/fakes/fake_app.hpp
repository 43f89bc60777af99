#pragma once
// An App wired with a fake of every service the dictation engine reaches, and a temporary
// directory of its own for this test process (the recording's temporary file lives there, so
// tests running side by side never share it).

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/app_handle.hpp"
#include "app/config.hpp"
#include "app/state.hpp"
#include "fakes/fake_audio_input.hpp"
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_framework.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_http.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_sound.hpp"
#include "fakes/fake_store_service.hpp"
#include "fakes/fake_system.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/fake_updater.hpp"

namespace quillmere::test {

// Points TMPDIR and XDG_RUNTIME_DIR (where recordings go) at a fresh private directory, before
// main and so before any thread reads them: test processes running side by side never share a
// recording.
inline const std::filesystem::path process_temp_dir = [] {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-tmp.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::setenv("TMPDIR", pattern.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  static const std::filesystem::path made = pattern;
  static const pid_t owner = ::getpid();
  // Forked children (death tests) run the exit handlers too; only the maker removes the folder.
  std::atexit([] {
    if (::getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}();

struct FakeApp {
  explicit FakeApp(std::filesystem::path data_dir, FakeMicrophone microphone = {})
      : audio(std::make_shared<FakeAudioInput>(std::move(microphone))) {
    framework->set_app_data_dir(std::move(data_dir));
    app->state = std::make_shared<AppState>();
    app->services.framework = framework;
    app->services.stores = stores;
    app->services.credentials = credentials;
    app->services.shortcuts = shortcuts;
    app->services.autostart = autostart;
    app->services.notifier = notifier;
    app->services.clipboard = clipboard;
    app->services.desktop = desktop;
    app->services.audio = audio;
    app->services.http = http;
    app->services.sound = sound;
    app->services.system = system;
    app->services.tray = tray;
    app->services.updater = updater;
  }

  AppState& state() const { return *app->state; }

  void save_settings(const AppSettings& settings) const {
    if (auto saved = ConfigManager::save(handle, settings); !saved) throw std::runtime_error(saved.error());
  }

  std::shared_ptr<FakeFramework> framework = std::make_shared<FakeFramework>();
  std::shared_ptr<FakeStoreService> stores = std::make_shared<FakeStoreService>();
  std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<FakeGlobalShortcuts> shortcuts = std::make_shared<FakeGlobalShortcuts>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeAudioInput> audio;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeSound> sound = std::make_shared<FakeSound>();
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  // These two are the only holders of the App while no task of it runs.
  std::shared_ptr<App> app = std::make_shared<App>();
  AppHandle handle{app};
};

}  // namespace quillmere::test
