// Unpacking update archives into a directory of their own, and putting their program and its
// companions in place, by the user or with administrator rights.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "linux/tar_gz.hpp"
#include "platform/linux/restart.hpp"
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
  explicit ProgramInstall(const fs::path& base = fs::temp_directory_path()) : dir_(base) {}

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

// An older install has a paste helper beside the program that this version does without: the
// update removes it, but only once the new program is in place.
TEST_F(ProgramInstall, AnOldInstallsRunnerGoesOnlyWithASuccessfulUpdate) {
  const auto runner = bin_ / "quillmere-osascript";
  struct Case {
    const char* name;
    std::string archive;
    bool installs;
  };
  const Case cases[] = {
      // First, while the old program is still installed.
      {"an archive without the program", test::make_tar_gz({{"other", "x"}}), false},
      {"an update", test::program_archive("new"), true},
      {"an archive that still carries a runner",
       test::make_tar_gz({{"quillmere", "#!/bin/sh\necho new\n", Kind::file, 0755},
                          {"quillmere-osascript", "new runner", Kind::file, 0755}}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(runner, "old runner");
    EXPECT_EQ(install_program_from_archive(c.archive, target_).has_value(), c.installs);
    EXPECT_EQ(run_target(), c.installs ? "new\n" : "old\n");
    const std::vector<std::string> left = c.installs
                                              ? std::vector<std::string>{"quillmere-installed"}
                                              : std::vector<std::string>{"quillmere-installed", "quillmere-osascript"};
    EXPECT_EQ(names_in(bin_), left);
    std::filesystem::remove(runner);
  }
}

// The program loads its web-view module from the install's lib/quillmere/, else from beside it
// (the build tree); the update replaces the one it loads, and puts a missing one where an
// install keeps it.
TEST_F(ProgramInstall, TheWebViewModuleIsReplacedWhereTheProgramLoadsItFrom) {
  const fs::path in_lib = dir_ / "lib/quillmere/quillmere-webview.so";
  const fs::path beside = bin_ / "quillmere-webview.so";
  struct Case {
    const char* layout;
    std::vector<fs::path> installed;
    fs::path replaced;
  };
  const Case cases[] = {
      {"an install", {in_lib}, in_lib},
      {"the build tree", {beside}, beside},
      {"both", {in_lib, beside}, in_lib},
      {"none yet", {}, in_lib},
  };
  const auto archive = test::make_tar_gz({{"quillmere", "#!/bin/sh\necho new\n", Kind::file, 0755},
                                          {"quillmere-webview.so", "new module", Kind::file, 0755}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    fs::remove_all(dir_ / "lib");
    fs::remove(beside);
    for (const auto& file : c.installed) {
      fs::create_directories(file.parent_path());
      test::write_file(file, "old module");
    }
    ASSERT_EQ(install_program_from_archive(archive, target_), (std::expected<void, std::string>{}));
    EXPECT_EQ(run_target(), "new\n");
    EXPECT_EQ(test::read_file(c.replaced), "new module");
    for (const auto& file : c.installed) {
      if (file != c.replaced) {
        EXPECT_EQ(test::read_file(file), "old module") << file;
      }
    }
  }
}

// An install that the user cannot write to, as a system-wide one is: the update is done by an
// ordinary user (nobody) in a child process, with `path` as its PATH.
class ReadOnlyInstall : public ProgramInstall {
 protected:
  ReadOnlyInstall() : ProgramInstall("/tmp") {}  // the test environment's TMPDIR is closed to nobody

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    ProgramInstall::SetUp();
    fs::permissions(dir_.path(), static_cast<fs::perms>(0755));  // nobody may look in
    fs::create_directory(path_);
  }

  // The update's error text, empty when it was installed.
  std::string install_as_nobody(const std::string& archive) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      std::string error;
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        error = "could not become nobody";
      } else {
        ::setenv("PATH", path_.c_str(), 1);
        ::setenv("TMPDIR", "/tmp", 1);
        auto installed = install_program_from_archive(archive, target_);
        if (!installed) error = installed.error();
      }
      (void)!::write(ends[1], error.data(), error.size());
      ::_exit(0);
    }
    ::close(ends[1]);
    std::string error;
    char buffer[512];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
      error.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return error;
  }

  // An old runner and web-view module where an older install keeps them; the archive that
  // replaces the program and the module.
  std::string update_of_an_old_runner_and_module() const {
    test::write_file(runner_, "old runner");
    fs::create_directories(module_.parent_path());
    test::write_file(module_, "old module");
    return test::make_tar_gz({{"quillmere", "#!/bin/sh\necho new\n", Kind::file, 0755},
                              {"quillmere-webview.so", "new module", Kind::file, 0755}});
  }

  void put_pkexec_on_the_path() const {
    const auto pkexec = path_ / "pkexec";
    fs::copy_file(own_program_path().parent_path() / "quillmere_fake_pkexec", pkexec);  // built beside the tests
    fs::permissions(pkexec, static_cast<fs::perms>(04755));
  }

  const fs::path path_ = dir_ / "path";
  const fs::path runner_ = bin_ / "quillmere-osascript";
  const fs::path module_ = dir_ / "lib/quillmere/quillmere-webview.so";
};

TEST_F(ReadOnlyInstall, WithoutPkexecTheUpdateMustComeFromThePackage) {
  EXPECT_EQ(install_as_nobody(test::program_archive("new")),
            "cannot write to " + bin_.string() +
                ", and pkexec is not there to ask for administrator rights: this update must come from the package "
                "that installed Quillmere");
  EXPECT_EQ(run_target(), "old\n");
  EXPECT_EQ(names_in(bin_), std::vector<std::string>{"quillmere-installed"});
}

TEST_F(ReadOnlyInstall, PkexecMovesTheProgramAndTheWebViewModuleIntoPlaceAndRemovesTheOldRunner) {
  put_pkexec_on_the_path();
  const auto archive = update_of_an_old_runner_and_module();
  EXPECT_EQ(install_as_nobody(archive), "");
  EXPECT_EQ(run_target(), "new\n");
  EXPECT_EQ(test::read_file(module_), "new module");
  EXPECT_EQ(names_in(bin_), std::vector<std::string>{"quillmere-installed"});
}

// A per-user bin/ beside a lib/quillmere/ the user cannot write: the update is not begun with the
// files that could be written; it goes to pkexec whole, or, without it, replaces nothing.
TEST_F(ReadOnlyInstall, OneClosedDirectorySendsTheWholeUpdateToPkexec) {
  ASSERT_EQ(::chown(bin_.c_str(), 65534, 65534), 0);
  const auto archive = update_of_an_old_runner_and_module();

  EXPECT_EQ(install_as_nobody(archive), "cannot write to " + module_.parent_path().string() +
                                            ", and pkexec is not there to ask for administrator rights: this update "
                                            "must come from the package that installed Quillmere");
  EXPECT_EQ(run_target(), "old\n");
  EXPECT_EQ(test::read_file(runner_), "old runner");
  EXPECT_EQ(names_in(bin_), (std::vector<std::string>{"quillmere-installed", "quillmere-osascript"}));

  put_pkexec_on_the_path();
  EXPECT_EQ(install_as_nobody(archive), "");
  EXPECT_EQ(run_target(), "new\n");
  EXPECT_FALSE(fs::exists(runner_));
  EXPECT_EQ(test::read_file(module_), "new module");
}

}  // namespace
}  // namespace quillmere
