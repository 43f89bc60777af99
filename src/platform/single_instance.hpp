#pragma once
// One running instance per user: a later launch hands its argument list and working directory
// to the instance that runs, and ends.

#include <functional>
#include <string>
#include <vector>

namespace quillmere {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;

  friend bool operator==(const SecondLaunch&, const SecondLaunch&) = default;
};

using SecondLaunchHandler = std::function<void(SecondLaunch launch)>;

// Held by the running instance for as long as it runs.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;

  // From now on every later launch reaches `handler`, on a thread of the service's own. Launches
  // made before this call wait for it.
  virtual void serve(SecondLaunchHandler handler) = 0;
};

}  // namespace quillmere
