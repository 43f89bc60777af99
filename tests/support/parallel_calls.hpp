#pragma once
// Many calls with a bounded number in flight, as a team's clients load a service.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quillmere::test {

// Calls `call(i)` for every i below `count` on `in_flight` threads, each taking the next i as it
// finishes one; returns the results by i. `finished` counts the calls done so far, for a caller
// that acts midway.
std::vector<std::string> run_in_parallel(std::size_t count, std::size_t in_flight,
                                         const std::function<std::string(std::size_t)>& call,
                                         std::atomic<std::size_t>& finished);

}  // namespace quillmere::test
