#include "support/parallel_calls.hpp"

#include <thread>

namespace quillmere::test {

std::vector<std::string> run_in_parallel(std::size_t count, std::size_t in_flight,
                                         const std::function<std::string(std::size_t)>& call,
                                         std::atomic<std::size_t>& finished) {
  std::vector<std::string> results(count);
  std::atomic<std::size_t> next = 0;
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < in_flight; ++t) {
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < count; i = next++) {
          results[i] = call(i);
          ++finished;
        }
      });
    }
  }
  return results;
}

}  // namespace quillmere::test
