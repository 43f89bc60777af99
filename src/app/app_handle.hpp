#pragma once
// The application handle: a cheap copyable reference to the one App, its shared state and the
// platform services. The core reaches every service through it; run() wires the Linux
// implementations and the tests wire fakes.

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/services.hpp"

namespace quillmere {

class AppState;

struct App {
  std::shared_ptr<AppState> state;
  Services services;
};

class AppHandle {
 public:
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
  template <class T>
  static T& need(const std::shared_ptr<T>& service, const char* name) {
    if (!service) throw std::logic_error(std::string(name) + " is not wired into the app");
    return *service;
  }

  std::shared_ptr<App> app_;
};

}  // namespace quillmere
