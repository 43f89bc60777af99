#pragma once
// The platform services an application runs on, each behind its interface in this folder.

#include <memory>

namespace quillmere {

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

}  // namespace quillmere
