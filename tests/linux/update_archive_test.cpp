// Unpacking update archives into a directory of their own, and putting their program in place.
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "linux/tar_gz.hpp"
#include "platform/linux/update/update_archive.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using Kind = TarEntry::Kind;

fs::perms permissions(const fs::path& file) { return fs::symlink_status(file).permissions(); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(UpdateArchive, UnpacksFilesAndDirectoriesWithTheirModes) {
  test::TempDir dir;
  auto archive = test::make_tar_gz({
      {"./", "", Kind::directory, 0755},
      {"./quillmere", "program", Kind::file, 0755},
      {"share/doc/", "", Kind::directory, 0755},
      {"share/doc/README", "read me", Kind::file, 06644},
  });
  ASSERT_EQ(unpack_update_archive(archive, dir.path()), (std::expected<void, std::string>{}));
  EXPECT_EQ(test::read_file(dir / "quillmere"), "program");
  EXPECT_EQ(test::read_file(dir / "share/doc/README"), "read me");
  EXPECT_EQ(permissions(dir / "quillmere"), static_cast<fs::perms>(0755));
  EXPECT_EQ(permissions(dir / "share/doc/README"), static_cast<fs::perms>(0644));  // never set-id
}

TEST(UpdateArchive, RefusesEntriesThatCouldReachOutsideItsDirectory) {
  struct Case {
    TarEntry entry;
    std::string error;
  };
  const Case cases[] = {
      {{"../evil", "x"}, "a path that leaves its directory: ../evil"},
      {{"sub/../../evil", "x"}, "a path that leaves its directory: sub/../../evil"},
      {{"/tmp/evil", "x"}, "an absolute path: /tmp/evil"},
      {{"evil", "/etc/passwd", Kind::symlink}, "a symbolic link: evil"},
      {{"evil", "quillmere", Kind::hardlink}, "a hard link: evil"},
      {{"evil", "", Kind::fifo}, "an entry that is neither a file nor a directory: evil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.path);
    test::TempDir parent;
    fs::create_directory(parent / "dir");
    auto archive = test::make_tar_gz({{"quillmere", "program", Kind::file, 0755}, c.entry});
    auto unpacked = unpack_update_archive(archive, parent / "dir");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), "the update archive holds " + c.error);
    EXPECT_EQ(names_in(parent.path()), std::vector<std::string>{"dir"});
    EXPECT_FALSE(fs::exists(parent / "dir/evil"));
  }
}

TEST(UpdateArchive, RefusesWhatIsNotATarGz) {
  test::TempDir dir;
  for (const std::string& bytes : {std::string(), std::string("plain text, not an archive")}) {
    EXPECT_FALSE(unpack_update_archive(bytes, dir.path()));
  }
  auto archive = test::program_archive("new");
  EXPECT_FALSE(unpack_update_archive(archive.substr(0, archive.size() / 2), dir.path()));
}

class ProgramInstall : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(bin_);
    test::write_file(target_, "#!/bin/sh\necho old\n");
    fs::permissions(target_, static_cast<fs::perms>(0750));
  }

  std::string run_target() const { return test::run_checked({target_.string()}); }

  test::TempDir dir_;
  const fs::path bin_ = dir_ / "bin";
  const fs::path target_ = bin_ / "quillmere-installed";
};

TEST_F(ProgramInstall, RenamesTheArchivesProgramOverTheTargetKeepingItsPermissions) {
  ASSERT_EQ(install_program_from_archive(test::program_archive("new"), target_), (std::expected<void, std::string>{}));
  EXPECT_EQ(run_target(), "new\n");
  EXPECT_EQ(permissions(target_), static_cast<fs::perms>(0750));
  EXPECT_EQ(names_in(bin_), std::vector<std::string>{"quillmere-installed"});  // no staging left
}

TEST_F(ProgramInstall, AnArchiveWithoutTheProgramOrWithABadEntryLeavesTheTargetAsItWas) {
  const std::string archives[] = {
      test::make_tar_gz({{"other", "x"}}),
      test::make_tar_gz({{"quillmere/", "", Kind::directory, 0755}}),
      test::make_tar_gz({{"quillmere", "x", Kind::file, 0755}, {"../escape", "x"}}),
      test::make_tar_gz({{"quillmere", "/bin/sh", Kind::symlink}}),
      "not an archive",
  };
  for (const auto& archive : archives) {
    EXPECT_FALSE(install_program_from_archive(archive, target_));
    EXPECT_EQ(run_target(), "old\n");
    EXPECT_EQ(names_in(bin_), std::vector<std::string>{"quillmere-installed"});
  }
}

}  // namespace
}  // namespace quillmere
