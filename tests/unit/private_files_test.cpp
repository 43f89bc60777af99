#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/private_files.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

TEST(PrivateFiles, ADirectoryIsMadeOrClosedToOthersAndALinkIsRefused) {
  test::TempDir dir;
  const auto made = dir / "a" / "b";
  ASSERT_TRUE(make_private_dir(made));
  EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);
  ASSERT_TRUE(make_private_dir(dir / "open"));
  EXPECT_EQ(fs::status(dir / "open").permissions(), fs::perms::owner_all);
  fs::create_directory_symlink(dir / "open", dir / "link");
  auto linked = make_private_dir(dir / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "not a directory of this user");
}

TEST(PrivateFiles, AFileIsWrittenForTheUserAloneAndNeverThroughALink) {
  test::TempDir dir;
  ASSERT_TRUE(make_private_dir(dir / "state"));
  const auto file = dir / "state" / "token";
  const auto elsewhere = dir / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  struct Case {
    const char* what;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"a new file", [] {}},
      {"over an older one open to all",
       [&] {
         std::ofstream(file) << "old";
         fs::permissions(file, fs::perms::all);
       }},
      {"a link left where the new file is made", [&] { fs::create_symlink(elsewhere, fs::path(file).concat(".new")); }},
      {"a link in the file's place", [&] { fs::create_symlink(elsewhere, file); }},
  };
  const mode_t umask_before = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    c.before();
    ASSERT_TRUE(write_private_file(file, "secret\n"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_text(file), "secret\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(file).concat(".new"))));
    EXPECT_EQ(read_text(elsewhere), "keep");
  }
  ::umask(umask_before);
}

}  // namespace
}  // namespace quillmere
