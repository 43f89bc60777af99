#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence: the updater
// compares a release with the running version, the backend picks the releases newer than the
// caller's.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // empty for a release

  // Precedence: build metadata is ignored, a pre-release comes before its release.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return a <=> b == 0; }
};

std::optional<Version> parse_version(std::string_view text);

}  // namespace quillmere
