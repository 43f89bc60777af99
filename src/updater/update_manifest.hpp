#pragma once
// The update endpoint's side of the updater: the request URL made from the configured template,
// and the release answer read against the running version.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/updater.hpp"
#include "util/semver.hpp"

namespace quillmere {

struct UpdateTarget {
  std::string current_version;
  std::string target;  // "linux"
  std::string arch;    // "x86_64"

  // The key of this platform's entry in a release's platforms: "{target}-{arch}".
  std::string platform() const { return target + "-" + arch; }
};

// The template with "{{current_version}}", "{{target}}" and "{{arch}}" replaced by the
// percent-encoded values.
std::string fill_update_endpoint(std::string_view url_template, const UpdateTarget& target);

// Reads the JSON release {"version", "notes", "pub_date", "platforms": {platform: {"url",
// "signature"}}}. None when its version is not newer than `current`; a newer release without an
// entry for `platform` is an error that says so.
UpdateCheckResult parse_update_release(std::string_view body, const Version& current, std::string_view platform);

}  // namespace quillmere
