/*
 * Gives the core one copyable object through which it reaches the shared AppState and each
 * platform service. App pairs that state with a Services record of shared pointers, and AppHandle
 * holds a shared pointer to the App, so every copy of a handle sees the same services. Each
 * accessor looks up its field on demand, so a service left unset fails only when something first
 * asks for it.
 */
#pragma once
// The application handle: a cheap copyable reference to the one App, its shared state and the
// platform services. The core reaches every service through it; run() wires the Linux
// implementations and the tests wire fakes.

#include <memory>
#include <stdexcept>
#include <string>

namespace quillmere {

class AppState;
class Framework;
class StoreService;
class CredentialStore;
class GlobalShortcuts;
class Autostart;
class Updater;
class Notifier;
class Clipboard;
class Desktop;
class AudioInput;
class Http;
class Sound;
class System;
class Tray;

// Any field may be left empty; nothing checks it until the matching AppHandle accessor is called.
struct Services {
  std::shared_ptr<Framework> framework;
  std::shared_ptr<StoreService> stores;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<GlobalShortcuts> shortcuts;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<Updater> updater;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<AudioInput> audio;
  std::shared_ptr<Http> http;
  std::shared_ptr<Sound> sound;
  std::shared_ptr<System> system;
  std::shared_ptr<Tray> tray;
};

struct App {
  std::shared_ptr<AppState> state;
  Services services;
};

class AppHandle {
 public:
  // Every accessor dereferences app_ without a check, so the App passed in must not be null.
  explicit AppHandle(std::shared_ptr<App> app) : app_(std::move(app)) {}

  AppState& state() const { return need(app_->state, "app state"); }
  Framework& framework() const { return need(app_->services.framework, "framework"); }
  StoreService& stores() const { return need(app_->services.stores, "store service"); }
  CredentialStore& credentials() const { return need(app_->services.credentials, "credential store"); }
  GlobalShortcuts& shortcuts() const { return need(app_->services.shortcuts, "global shortcuts"); }
  Autostart& autostart() const { return need(app_->services.autostart, "autostart"); }
  Updater& updater() const { return need(app_->services.updater, "updater"); }
  Notifier& notifier() const { return need(app_->services.notifier, "notifier"); }
  Clipboard& clipboard() const { return need(app_->services.clipboard, "clipboard"); }
  Desktop& desktop() const { return need(app_->services.desktop, "desktop"); }
  AudioInput& audio() const { return need(app_->services.audio, "audio input"); }
  Http& http() const { return need(app_->services.http, "http client"); }
  Sound& sound() const { return need(app_->services.sound, "sound"); }
  System& system() const { return need(app_->services.system, "system"); }
  Tray& tray() const { return need(app_->services.tray, "tray"); }

  const std::shared_ptr<App>& app() const { return app_; }

 private:
  // Turns an unset service into a logic_error that names it, for example "tray is not wired into
  // the app", instead of dereferencing null. The reference it returns is valid for as long as the
  // App keeps that service.
  template <class T>
  static T& need(const std::shared_ptr<T>& service, const char* name) {
    if (!service) throw std::logic_error(std::string(name) + " is not wired into the app");
    return *service;
  }

  std::shared_ptr<App> app_;
};

}  // namespace quillmere
