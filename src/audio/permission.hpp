#pragma once
// The microphone permission check that runs before a recording changes any state.

#include <expected>
#include <string>

namespace quillmere {

class System;

// Blocking: the first time it asks the user and waits up to 120 s for the answer.
std::expected<void, std::string> ensure_microphone_permission(System& system);

}  // namespace quillmere
