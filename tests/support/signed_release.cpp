#include "support/signed_release.hpp"

#include <nlohmann/json.hpp>

#include "support/command.hpp"

namespace quillmere::test {

MinisignKeys make_minisign_keys(const std::filesystem::path& dir) {
  MinisignKeys keys{dir / "minisign.pub", dir / "minisign.key"};
  run_checked({"minisign", "-G", "-W", "-f", "-p", keys.public_key.string(), "-s", keys.secret_key.string()});
  return keys;
}

std::filesystem::path publish_release(const std::filesystem::path& releases_dir, const ReleaseSpec& release,
                                      const MinisignKeys& keys) {
  auto dir = releases_dir / release.version;
  std::filesystem::create_directories(dir);
  write_file(dir / "release.json", nlohmann::json{{"notes", release.notes}, {"pub_date", release.pub_date}}.dump());
  auto archive = dir / (release.platform + ".tar.gz");
  write_file(archive, release.archive_bytes);
  run_checked({"minisign", "-S", "-s", keys.secret_key.string(), "-m", archive.string(), "-x",
               archive.string() + ".minisig", "-t", "quillmere " + release.version + " " + release.platform});
  return archive;
}

bool minisign_verifies(const MinisignKeys& keys, const std::filesystem::path& file,
                       const std::filesystem::path& signature) {
  return run_command({"minisign", "-V", "-p", keys.public_key.string(), "-m", file.string(), "-x", signature.string()})
             .exit_code == 0;
}

}  // namespace quillmere::test
