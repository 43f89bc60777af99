#include <gtest/gtest.h>

#include "audio/permission.hpp"
#include "fakes/fake_system.hpp"

namespace quillmere {
namespace {

TEST(MicrophonePermission, AnUnreachableAudioServerSaysWhatToCheck) {
  FakeSystem system;
  EXPECT_TRUE(ensure_microphone_permission(system));

  system.microphone = std::unexpected("cannot connect to the audio server: Connection refused");
  EXPECT_EQ(ensure_microphone_permission(system).error(),
            "Cannot use the microphone: cannot connect to the audio server: Connection refused. Check that the "
            "desktop's sound service (PipeWire or PulseAudio) runs and that a microphone is connected.");
}

}  // namespace
}  // namespace quillmere
