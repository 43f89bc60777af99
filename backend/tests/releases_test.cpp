#include <fstream>

#include <gtest/gtest.h>

#include "releases.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::backend {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class BackendReleases : public ::testing::Test {
 protected:
  void release(const std::string& version, const std::vector<std::string>& signed_platforms) {
    write(dir_ / version / "release.json", R"({"notes": "- Fixed: v)" + version + R"(", "pub_date": "2026-01-05"})");
    for (const auto& platform : signed_platforms) {
      write(dir_ / version / (platform + ".tar.gz"), "archive " + platform);
      write(dir_ / version / (platform + ".tar.gz.minisig"), "untrusted comment: sig " + platform + "\n");
    }
  }

  std::vector<std::string> versions() {
    std::vector<std::string> out;
    for (const auto& r : scan_releases(dir_.path())) out.push_back(r.version_text);
    return out;
  }

  test::TempDir dir_;
};

TEST_F(BackendReleases, ScansUsableReleasesNewestFirst) {
  release("0.2.9", {"linux-x86_64"});
  release("0.10.0", {"linux-x86_64", "darwin-aarch64"});
  release("0.3.0-rc.1", {});
  release("not-a-version", {"linux-x86_64"});
  write(dir_ / "0.4.0" / "release.json", R"({"notes": 5, "pub_date": "x"})");  // notes not a text
  write(dir_ / "0.5.0" / "linux-x86_64.tar.gz", "no release.json");
  write(dir_ / "1.0.0.tar.gz", "a file, not a release directory");
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.10.0", "0.3.0-rc.1", "0.2.9"}));
}

TEST_F(BackendReleases, OffersOnlySignedArchivesWithPlainPlatformNames) {
  release("1.0.0", {"linux-x86_64"});
  write(dir_ / "1.0.0" / "darwin-aarch64.tar.gz", "unsigned");
  write(dir_ / "1.0.0" / "we ird.tar.gz", "odd name");
  write(dir_ / "1.0.0" / "we ird.tar.gz.minisig", "sig");
  write(dir_ / "1.0.0" / "notes.txt", "not an archive");
  auto releases = scan_releases(dir_.path());
  ASSERT_EQ(releases.size(), 1u);
  ASSERT_EQ(releases[0].archives.size(), 1u);
  EXPECT_EQ(releases[0].archives[0].platform, "linux-x86_64");
  EXPECT_NE(find_archive(releases[0], "linux-x86_64.tar.gz"), nullptr);
  EXPECT_EQ(find_archive(releases[0], "darwin-aarch64.tar.gz"), nullptr);
  EXPECT_EQ(find_archive(releases[0], "../1.0.0/linux-x86_64.tar.gz"), nullptr);
}

TEST_F(BackendReleases, ManifestNamesDownloadAndBase64Signature) {
  release("1.2.0", {"linux-x86_64"});
  auto releases = scan_releases(dir_.path());
  auto manifest = release_manifest(releases.at(0), "https://updates.example:8443");
  EXPECT_EQ(manifest["version"], "1.2.0");
  EXPECT_EQ(manifest["notes"], "- Fixed: v1.2.0");
  EXPECT_EQ(manifest["pub_date"], "2026-01-05");
  const auto& entry = manifest["platforms"]["linux-x86_64"];
  EXPECT_EQ(entry["url"], "https://updates.example:8443/api/v1/update/download/1.2.0/linux-x86_64.tar.gz");
  // "untrusted comment: sig linux-x86_64\n"
  EXPECT_EQ(entry["signature"], "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZyBsaW51eC14ODZfNjQK");
}

TEST_F(BackendReleases, NewestAfterAndChangelogFollowTheCurrentVersion) {
  release("0.2.9", {"linux-x86_64"});
  release("0.3.0", {"linux-x86_64"});
  release("0.4.0-beta.1", {"linux-x86_64"});
  auto releases = scan_releases(dir_.path());
  struct Case {
    const char* current;
    const char* newest;  // null: no update
    std::vector<std::string> changelog;
  };
  const Case cases[] = {
      {"0.2.8", "0.4.0-beta.1", {"0.4.0-beta.1", "0.3.0", "0.2.9"}},
      {"0.3.0", "0.4.0-beta.1", {"0.4.0-beta.1"}},
      {"0.4.0-beta.1", nullptr, {}},
      {"0.4.0-alpha", "0.4.0-beta.1", {"0.4.0-beta.1"}},
      {"1.0.0", nullptr, {}},
  };
  for (const auto& c : cases) {
    auto current = *parse_version(c.current);
    const Release* newest = newest_after(releases, current, "linux-x86_64");
    EXPECT_EQ(newest ? newest->version_text : "", c.newest ? c.newest : "") << c.current;
    std::vector<std::string> listed;
    auto log = changelog(releases, current);
    for (const auto& entry : log["releases"]) listed.push_back(entry["version"].get<std::string>());
    EXPECT_EQ(listed, c.changelog) << c.current;
  }
}

TEST_F(BackendReleases, NewestAfterOffersOnlyReleasesForTheAskedPlatform) {
  release("0.8.0", {"linux-x86_64"});
  release("0.9.0", {"darwin-aarch64"});
  release("0.9.5", {});
  write(dir_ / "1.0.0" / "release.json", R"({"notes": "", "pub_date": "2026-01-05"})");
  write(dir_ / "1.0.0" / "linux-x86_64.tar.gz", "unsigned");
  auto releases = scan_releases(dir_.path());
  struct Case {
    const char* current;
    const char* platform;
    const char* newest;  // null: no update
  };
  const Case cases[] = {
      {"0.7.0", "linux-x86_64", "0.8.0"},  {"0.8.0", "linux-x86_64", nullptr}, {"0.7.0", "darwin-aarch64", "0.9.0"},
      {"0.7.0", "linux-aarch64", nullptr}, {"0.7.0", "linux", nullptr},        {"0.7.0", "", nullptr},
  };
  for (const auto& c : cases) {
    const Release* newest = newest_after(releases, *parse_version(c.current), c.platform);
    EXPECT_EQ(newest ? newest->version_text : "", c.newest ? c.newest : "") << c.current << " " << c.platform;
  }
}

TEST_F(BackendReleases, MissingDirectoryHasNoReleases) { EXPECT_TRUE(scan_releases(dir_ / "absent").empty()); }

}  // namespace
}  // namespace quillmere::backend
