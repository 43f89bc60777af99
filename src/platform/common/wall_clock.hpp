#pragma once

#include "platform/capture_clock.hpp"

namespace quillmere {

// Real time and real sleeps. Never destroyed: a capture may still be ending on a pool thread when
// the process exits.
CaptureClock& wall_clock();

}  // namespace quillmere
