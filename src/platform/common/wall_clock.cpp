#include "platform/common/wall_clock.hpp"

#include <thread>

namespace quillmere {
namespace {

class WallClock final : public CaptureClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration wait) override { std::this_thread::sleep_for(wait); }
};

}  // namespace

CaptureClock& wall_clock() {
  static auto* const clock = new WallClock;
  return *clock;
}

}  // namespace quillmere
