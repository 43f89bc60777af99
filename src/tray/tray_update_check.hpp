#pragma once
// The update check the tray menu and the start-up run.

#include "app/app_handle.hpp"

namespace quillmere::tray {

void check_for_update(const AppHandle& app);

}  // namespace quillmere::tray
