#include "audio/permission.hpp"

#include "platform/system.hpp"

namespace quillmere {

std::expected<void, std::string> ensure_microphone_permission(System& system) {
  auto access = system.microphone_access();
  if (!access) {
    return std::unexpected("Cannot use the microphone: " + access.error() +
                           ". Check that the desktop's sound service (PipeWire or PulseAudio) runs and that a "
                           "microphone is connected.");
  }
  return {};
}

}  // namespace quillmere
