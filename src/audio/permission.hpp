#pragma once
// The microphone check that runs before a recording changes any state. Linux asks no permission
// for it: what can fail is reaching the audio server.

#include <expected>
#include <string>

namespace quillmere {

class System;

// Blocking; the error is the text the user is shown.
std::expected<void, std::string> ensure_microphone_permission(System& system);

}  // namespace quillmere
