#pragma once
// A fatal error ends the task (or start-up) that meets it; the code awaiting that task logs it.
// It is an exception so that it unwinds out of whatever the task was doing.

#include <stdexcept>

namespace quillmere {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quillmere
