#pragma once
// The releases directory: one directory per version holding release.json ({"notes", "pub_date"})
// and, per platform, "{platform}.tar.gz" with its minisign signature "{platform}.tar.gz.minisig".
// Signing happens where the private key lives; this service only passes signatures on, and an
// archive without one is never offered.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "version.hpp"

namespace quillmere::backend {

struct ReleaseArchive {
  std::string platform;        // "linux-x86_64"
  std::filesystem::path file;  // the archive
  std::string signature;       // the text of its .minisig file
};

struct Release {
  Version version;
  std::string version_text;
  std::string notes;
  std::string pub_date;
  std::vector<ReleaseArchive> archives;
};

// Every usable release, newest first; entries that are not one are skipped with a warning.
std::vector<Release> scan_releases(const std::filesystem::path& dir);

// The newest release after `current` that has an archive for `platform`, or null.
const Release* newest_after(std::span<const Release> releases, const Version& current, std::string_view platform);

// The archive of `release` published under `file_name` ("{platform}.tar.gz"), or null.
const ReleaseArchive* find_archive(const Release& release, std::string_view file_name);

std::string archive_file_name(const ReleaseArchive& archive);

// {"version", "notes", "pub_date", "platforms": {platform: {"url", "signature"}}}; the signature
// is the .minisig text in Base64.
nlohmann::json release_manifest(const Release& release, std::string_view public_url);

// {"releases": [{"version", "pub_date", "notes"}]} of the releases after `current`, in the order
// given (scan_releases gives newest first).
nlohmann::json changelog(std::span<const Release> releases, const Version& current);

}  // namespace quillmere::backend
