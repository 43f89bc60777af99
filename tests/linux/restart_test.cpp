// Restarting in place: the program starts again with its arguments, and after an update has
// replaced its file, the new file is what starts.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/restart.hpp"
#include "support/eventually.hpp"

extern char** environ;

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Copies of this binary started by the tests below act here, before main: in stage "wait" they
// wait for the test's go-ahead and restart; after the restart ("report") they write down what
// they are and end.
const bool restarted_child = [] {
  const char* report = std::getenv("QM_RESTART_REPORT");
  if (!report) return false;
  std::ofstream out(report, std::ios::app);
  if (std::string_view(std::getenv("QM_RESTART_STAGE")) == "wait") {
    setenv("QM_RESTART_STAGE", "report", 1);
    (void)test::eventually([&] { return fs::exists(std::string(report) + ".go"); }, 10s);
    out << "restart failed: " << exec_self().error() << std::endl;
    std::_Exit(1);
  }
  struct stat self {};
  stat("/proc/self/exe", &self);
  out << self.st_ino << '\n';
  for (const auto& arg : own_command_line().value_or(std::vector<std::string>{})) out << arg << '\n';
  out.close();
  std::_Exit(0);
}();

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Restart, StartsTheInstalledProgramAgainWithItsArguments) {
  ASSERT_FALSE(restarted_child);
  struct Case {
    const char* name;
    bool replaced_first;  // as an update does: a new file renamed over the running one
  };
  for (const Case& c : {Case{"same file", false}, Case{"replaced file", true}}) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("restart-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path program = dir / "quillmere";
    const fs::path report = dir / "report";
    fs::copy_file("/proc/self/exe", program);

    std::vector<std::string> args = {program.string(), "--flag", "two words", ""};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"QM_RESTART_REPORT=" + report.string(), "QM_RESTART_STAGE=wait"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    if (c.replaced_first) {
      fs::copy_file("/proc/self/exe", dir / "new");
      fs::rename(dir / "new", program);
    }
    struct stat installed {};
    ASSERT_EQ(stat(program.c_str(), &installed), 0);
    std::ofstream(report.string() + ".go").put('\n');

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.name << ": " << testing::PrintToString(lines_of(report));
    const auto lines = lines_of(report);
    ASSERT_EQ(lines.size(), 1 + args.size()) << c.name;
    EXPECT_EQ(lines[0], std::to_string(installed.st_ino)) << c.name << ": not the installed file";
    EXPECT_EQ(std::vector(lines.begin() + 1, lines.end()), args) << c.name;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace quillmere
