#pragma once
// Releases for the update endpoints, signed for real with a minisign key pair made at run time
// (never a key kept in the repository).

#include <filesystem>
#include <string>

namespace quillmere::test {

struct MinisignKeys {
  std::filesystem::path public_key;  // minisign's two-line public key file
  std::filesystem::path secret_key;  // unencrypted, only for the test's lifetime
};

// A new key pair in `dir`, made with the minisign command.
MinisignKeys make_minisign_keys(const std::filesystem::path& dir);

struct ReleaseSpec {
  std::string version{};
  std::string notes{};
  std::string pub_date = "2026-01-05T10:00:00Z";
  std::string platform = "linux-x86_64";
  std::string archive_bytes{};  // the update archive as served
};

// Writes releases_dir/{version}/release.json, {platform}.tar.gz and its .minisig signed with
// `keys`, whose trusted comment names the release ("quillmere 0.3.0 linux-x86_64"); returns the
// archive's path.
std::filesystem::path publish_release(const std::filesystem::path& releases_dir, const ReleaseSpec& release,
                                      const MinisignKeys& keys);

// Whether minisign accepts `signature` (a .minisig file) for `file` under the public key.
bool minisign_verifies(const MinisignKeys& keys, const std::filesystem::path& file,
                       const std::filesystem::path& signature);

}  // namespace quillmere::test
