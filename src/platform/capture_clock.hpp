#pragma once

#include <chrono>

namespace quillmere {

// What a capture measures its length and paces its polling by.
class CaptureClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~CaptureClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration wait) = 0;
};

}  // namespace quillmere
