/*
 * Backs CaptureClock with the steady clock and stoppable sleeps, through one WallClock that is
 * allocated once and never freed.
 */
#include "platform/common/wall_clock.hpp"

#include "util/runtime.hpp"

namespace quillmere {
namespace {

class WallClock final : public CaptureClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration wait, std::stop_token stop) override {
    // duration_cast truncates toward zero, so a wait below one millisecond becomes zero.
    quillmere::sleep_for(std::move(stop), std::chrono::duration_cast<std::chrono::milliseconds>(wait));
  }
};

}  // namespace

CaptureClock& wall_clock() {
  static auto* const clock = new WallClock;
  return *clock;
}

}  // namespace quillmere
