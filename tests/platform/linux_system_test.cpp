#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/linux/linux_system.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "pulse_env.hpp"

namespace quillmere {
namespace {

// Points the process at a server that is not there, for one test.
class UnreachableServer {
 public:
  UnreachableServer() {
    if (const char* server = std::getenv("PULSE_SERVER")) saved_ = server;
    setenv("PULSE_SERVER", "unix:/nonexistent/quillmere-no-server", 1);
  }
  ~UnreachableServer() {
    if (saved_) {
      setenv("PULSE_SERVER", saved_->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(LinuxSystem, MicrophoneIsAuthorisedExactlyWhenTheAudioServerAnswers) {
  if (const auto problem = test::pulse_env_problem(); !problem.empty()) FAIL() << problem;
  LinuxSystem system;
  EXPECT_EQ(system.microphone_status(), MicrophoneStatus::Authorized);
  EXPECT_EQ(system.microphone_request(std::chrono::seconds(1)), true);

  const UnreachableServer unreachable;
  const auto status = system.microphone_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().rfind("cannot connect to the audio server: ", 0), 0u) << status.error();
  EXPECT_EQ(system.microphone_request(std::chrono::seconds(1)), false);
  EXPECT_EQ(PulseAudioInput().default_input_device(), nullptr);
}

}  // namespace
}  // namespace quillmere
