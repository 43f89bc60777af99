// The desktop fakes are header-only; compiled here so each keeps building with our warnings.
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_sound.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/fake_updater.hpp"
