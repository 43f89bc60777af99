/*
 * Tests the completion chime's samples and the PulseSound player: a playback request returns its
 * outcome through a callback even while an earlier callback is still blocked, and playback
 * succeeds against the real server named by PULSE_SERVER. Each test collects outcomes through
 * promises and waits on them before checking.
 */
#include <algorithm>
#include <cstdlib>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/pulse/chime.hpp"
#include "platform/linux/pulse/pulse_sound.hpp"
#include "support/desktop/desktop_peers.hpp"

namespace quillmere {
namespace {

using Outcome = std::expected<void, std::string>;

TEST(Chime, IsShortAudibleAndStartsAndEndsQuietly) {
  const std::vector<std::int16_t> chime = make_chime();
  ASSERT_FALSE(chime.empty());
  EXPECT_LT(chime.size(), std::size_t{chime_sample_rate});  // under a second
  int peak = 0;
  for (auto sample : chime) peak = std::max(peak, std::abs(int{sample}));
  // The peak must exceed a fifth of full 16-bit scale (6553), so a near-silent chime fails.
  EXPECT_GT(peak, 32767 / 5);
  // A sudden first or last sample would click.
  EXPECT_LT(std::abs(int{chime.front()}), 100);
  EXPECT_LT(std::abs(int{chime.back()}), 100);
}

TEST(PulseSound, PlayingNeverWaitsForTheSoundServer) {
  // The server address names a socket path that does not exist, so both playbacks are expected to
  // fail with the same error prefix.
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
  // Waiting here ensures the player is inside the first callback before the second request is
  // made; that callback stays blocked until let_go is set after the second call has returned.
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
  ASSERT_NE(server, nullptr) << "the test environment set no PULSE_SERVER";
  PulseSound sound("Quillmere", server);
  std::promise<Outcome> played;
  sound.play_completion_sound([&](Outcome outcome) { played.set_value(outcome); });
  auto outcome = played.get_future().get();
  EXPECT_TRUE(outcome) << outcome.error();
}

}  // namespace
}  // namespace quillmere
