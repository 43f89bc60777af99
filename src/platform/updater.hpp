#pragma once
// The self-updater: asks the release endpoint whether a newer release exists.

#include <expected>
#include <optional>
#include <string>

namespace quillmere {

struct UpdateRelease {
  std::string version;
  std::string notes;

  friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

class Updater {
 public:
  virtual ~Updater() = default;

  // Readies the updater from the configuration; fails when it lacks an endpoint or a key.
  virtual std::expected<void, std::string> init() = 0;
  // The release newer than the running version, none when there is none, or an error text. A
  // newer release without an entry for this platform is an error whose text contains "platforms".
  virtual std::expected<std::optional<UpdateRelease>, std::string> check() = 0;
};

}  // namespace quillmere
