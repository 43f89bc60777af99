#pragma once
// A sound that counts how often it was played.

#include <atomic>

#include "platform/sound.hpp"

namespace quillmere {

class FakeSound final : public Sound {
 public:
  void play_completion_sound(Done done = nullptr) override {
    ++plays_;
    if (done) done({});
  }

  int plays() const { return plays_; }

 private:
  std::atomic<int> plays_{0};
};

}  // namespace quillmere
