#include <gtest/gtest.h>

#include "audio/permission.hpp"
#include "fakes/fake_system.hpp"

namespace quillmere {
namespace {

TEST(MicrophonePermission, EachStatusAndAnswer) {
  const std::string denied =
      "Microphone access denied. Open System Settings → Privacy & Security → Microphone and enable Quillmere.";
  struct Case {
    const char* name;
    std::expected<MicrophoneStatus, std::string> status;
    std::optional<bool> answer;
    std::string error;  // empty: allowed
    int requests;
  };
  const Case cases[] = {
      {"authorised", MicrophoneStatus::Authorized, true, "", 0},
      {"restricted", MicrophoneStatus::Restricted, true, "Microphone access is restricted on this device.", 0},
      {"denied", MicrophoneStatus::Denied, true, denied, 0},
      {"asked, granted", MicrophoneStatus::NotDetermined, true, "", 1},
      {"asked, refused", MicrophoneStatus::NotDetermined, false, denied, 1},
      {"asked, no answer", MicrophoneStatus::NotDetermined, std::nullopt, "Microphone permission request timed out.",
       1},
      {"cannot ask", std::unexpected("cannot connect to the audio server: Connection refused"), true,
       "cannot connect to the audio server: Connection refused", 0},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.microphone = c.status;
    system.request_answer = c.answer;
    const auto result = ensure_microphone_permission(system);
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.name;
    EXPECT_EQ(system.microphone_requests, c.requests) << c.name;
    if (c.requests) {
      EXPECT_EQ(system.last_request_timeout, std::chrono::seconds(120)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillmere
