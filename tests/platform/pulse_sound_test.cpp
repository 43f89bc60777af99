#include "platform/linux/pulse_sound.hpp"

#include <gtest/gtest.h>

#include <future>

#include "platform/desktop_peers.hpp"

namespace quillmere {
namespace {

using Outcome = std::expected<void, std::string>;

TEST(PulseSound, PlayingNeverWaitsForTheSoundServer) {
  PulseSound sound("Quillmere", "unix:/nonexistent/quillmere-test-pulse");
  std::promise<void> let_go;
  std::promise<Outcome> first;
  std::promise<Outcome> second;
  // The first playback's end holds the player until the test lets go; a second request must
  // still come straight back.
  sound.play_completion_sound([&](Outcome outcome) {
    first.set_value(outcome);
    let_go.get_future().wait();
  });
  auto first_outcome = first.get_future().get();
  sound.play_completion_sound([&](Outcome outcome) { second.set_value(outcome); });
  let_go.set_value();

  auto second_outcome = second.get_future().get();
  for (const auto& outcome : {first_outcome, second_outcome}) {
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("Failed to play the completion sound: ")) << outcome.error();
  }
}

TEST(PulseSound, PlaysThroughTheSoundServer) {
  ASSERT_TRUE(test::environment_has({"PULSE"}));
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr) GTEST_SKIP() << "the test environment starts no PulseAudio server";
  PulseSound sound("Quillmere", server);
  std::promise<Outcome> played;
  sound.play_completion_sound([&](Outcome outcome) { played.set_value(outcome); });
  auto outcome = played.get_future().get();
  EXPECT_TRUE(outcome) << outcome.error();
}

}  // namespace
}  // namespace quillmere
