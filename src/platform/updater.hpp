#pragma once
// The self-updater: asks the release endpoint whether a newer release exists, and downloads,
// verifies and installs one. Restarting into it is the framework's job.

#include <expected>
#include <optional>
#include <string>

namespace quillmere {

struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string pub_date{};
  // This platform's entry: where the archive is and its minisign signature (Base64 of the
  // .minisig text).
  std::string url{};
  std::string signature{};

  friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

// Why a check offers no release.
struct UpdateCheckError {
  std::string message;
  // A newer release exists, but without an entry for this platform: no update for us.
  bool no_entry_for_platform = false;

  friend bool operator==(const UpdateCheckError&, const UpdateCheckError&) = default;
};

using UpdateCheckResult = std::expected<std::optional<UpdateRelease>, UpdateCheckError>;

class Updater {
 public:
  virtual ~Updater() = default;

  // Readies the updater from the configuration; fails when it lacks an endpoint or a key.
  virtual std::expected<void, std::string> init() = 0;
  // The release newer than the running version, none when there is none, or why not.
  virtual UpdateCheckResult check() = 0;
  // Downloads the release's archive, verifies its signature and puts its program in place of the
  // installed one. On failure the installed program is left as it was.
  virtual std::expected<void, std::string> download_and_install(const UpdateRelease& release) = 0;
};

}  // namespace quillmere
