#pragma once

#include <chrono>
#include <stop_token>

namespace quillmere {

// What a capture measures its length and paces its polling by.
class CaptureClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~CaptureClock() = default;
  virtual time_point now() = 0;
  // Returns early, at once, when `stop` fires.
  virtual void sleep_for(duration wait, std::stop_token stop) = 0;
};

}  // namespace quillmere
