#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include "logging/logging.hpp"
#include "logging/logging_format.hpp"
#include "logging/logging_sinks.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const system_clock::time_point MARCH_14 = sys_days{2026y / March / 14} + 10h + 5min + 7s + 123456789ns;

spdlog::details::log_msg message(spdlog::level::level_enum level, std::string_view text,
                                 system_clock::time_point time = MARCH_14) {
  return spdlog::details::log_msg(time, spdlog::source_loc{}, "quillmere", level, text);
}

std::string formatted(bool colour, const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t out;
  LineFormatter(colour).format(msg, out);
  return std::string(out.data(), out.size());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogLine, LayoutIsExactWithAndWithoutColour) {
  struct Case {
    spdlog::level::level_enum level;
    std::string plain, coloured;
  };
  const std::string time = "2026-03-14T10:05:07.123456Z";
  const std::string dim_time = "\x1b[2m" + time + "\x1b[0m ";
  const Case cases[] = {
      {spdlog::level::info, time + "  INFO recording started\n", dim_time + "\x1b[32m INFO\x1b[0m recording started\n"},
      {spdlog::level::warn, time + "  WARN recording started\n", dim_time + "\x1b[33m WARN\x1b[0m recording started\n"},
      {spdlog::level::err, time + " ERROR recording started\n", dim_time + "\x1b[31mERROR\x1b[0m recording started\n"},
      {spdlog::level::critical, time + " ERROR recording started\n",
       dim_time + "\x1b[31mERROR\x1b[0m recording started\n"},
      {spdlog::level::debug, time + " DEBUG recording started\n",
       dim_time + "\x1b[34mDEBUG\x1b[0m recording started\n"},
      {spdlog::level::trace, time + " TRACE recording started\n",
       dim_time + "\x1b[35mTRACE\x1b[0m recording started\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatted(false, message(c.level, "recording started")), c.plain);
    EXPECT_EQ(formatted(true, message(c.level, "recording started")), c.coloured);
  }
  EXPECT_EQ(formatted(false, message(spdlog::level::info, "x", sys_days{1970y / 1 / 1} + 5us)),
            "1970-01-01T00:00:00.000005Z  INFO x\n");
}

TEST(LogDir, FollowsTheStateHomeThenHome) {
  struct Case {
    const char* state_home;
    const char* home;
    std::filesystem::path dir;
  };
  const Case cases[] = {
      {"/var/state", "/home/example", "/var/state/quillmere/logs"},
      {nullptr, "/home/example", "/home/example/.local/state/quillmere/logs"},
      {"", "/home/example", "/home/example/.local/state/quillmere/logs"},
      {"relative/state", "/home/example", "/home/example/.local/state/quillmere/logs"},
      {"/state/\xff", "/home/jürgen", "/home/jürgen/.local/state/quillmere/logs"},
      {nullptr, nullptr, "logs"},
      {nullptr, "/home/\xff\xfe", "logs"},
      {nullptr, "relative-home", "logs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_dir_for(c.state_home, c.home), c.dir)
        << (c.state_home ? c.state_home : "(none)") << " " << (c.home ? c.home : "(none)");
  }
}

class DailyFileTest : public testing::Test {
 protected:
  std::shared_ptr<DailyFileSink> open_sink(system_clock::time_point now = MARCH_14) {
    auto sink = DailyFileSink::open({dir_.path(), "quillmere", "log", 3}, now);
    if (!sink) throw std::runtime_error(sink.error());
    (*sink)->set_formatter(std::make_unique<LineFormatter>(false));
    return *sink;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // Creation times have a coarse clock; the pause keeps their order certain.
  void create(const std::string& name) {
    std::ofstream(dir_.path() / name) << name;
    std::this_thread::sleep_for(20ms);
  }
  quillmere::test::TempDir dir_;
};

TEST_F(DailyFileTest, WritesPlainLinesToTheFileOfTheUtcDayAndMovesOnAtMidnight) {
  {
    auto sink = open_sink();
    sink->log(message(spdlog::level::info, "first"));
  }
  auto sink = open_sink();  // appends to the day's file
  sink->log(message(spdlog::level::warn, "second"));
  sink->log(message(spdlog::level::info, "next day", sys_days{2026y / March / 15} + 1s));
  EXPECT_EQ(read_file(dir_.path() / "quillmere.2026-03-14.log"),
            "2026-03-14T10:05:07.123456Z  INFO first\n2026-03-14T10:05:07.123456Z  WARN second\n");
  EXPECT_EQ(read_file(dir_.path() / "quillmere.2026-03-15.log"), "2026-03-15T00:00:01.000000Z  INFO next day\n");
}

TEST_F(DailyFileTest, KeepsTheTwoNewestOldFilesBesideTodaysAndLeavesOtherFiles) {
  create("notes.txt");
  std::filesystem::create_directory(dir_.path() / "quillmere.folder.log");
  create("quillmere.2026-03-10.log");
  create("quillmere.2026-03-11.log.gz");
  create("quillmere.2026-03-09.log");  // older by name, newer by creation
  create("quillmere.2026-03-12.log");
  create("quillmere.2026-03-13.log");
  open_sink();
  EXPECT_EQ(names(),
            (std::vector<std::string>{"notes.txt", "quillmere.2026-03-11.log.gz", "quillmere.2026-03-12.log",
                                      "quillmere.2026-03-13.log", "quillmere.2026-03-14.log", "quillmere.folder.log"}));
}

TEST_F(DailyFileTest, FewerThanThreeFilesAreAllKept) {
  create("quillmere.2026-03-12.log");
  create("quillmere.2026-03-13.log");
  open_sink();
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(DailyFileTest, FilesAreTheUsersAloneAlsoOnesAnOlderRunMadeLooser) {
  create("quillmere.2026-03-14.log");
  std::filesystem::permissions(dir_.path() / "quillmere.2026-03-14.log", std::filesystem::perms::all);
  auto sink = open_sink();
  sink->log(message(spdlog::level::info, "next day", sys_days{2026y / March / 15} + 1s));
  const auto private_file = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  for (const auto* name : {"quillmere.2026-03-14.log", "quillmere.2026-03-15.log"}) {
    EXPECT_EQ(std::filesystem::status(dir_.path() / name).permissions(), private_file) << name;
  }
}

TEST_F(DailyFileTest, DirectoryThatCannotHoldTheFileFailsToOpen) {
  EXPECT_FALSE(DailyFileSink::open({dir_.path() / "missing", "quillmere", "log", 3}, MARCH_14));
}

// init changes the whole process, so each run happens in a child.
struct InitRun {
  std::string file_name, file, console, log_dir;
};

InitRun run_init_in_child(const quillmere::test::TempDir& dir, const char* home) {
  const auto console_path = dir.path() / "stderr.txt";
  const auto log_dir_path = dir.path() / "log_dir.txt";
  pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("XDG_STATE_HOME");
    if (home != nullptr) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    ::setenv("NO_COLOR", "1", 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(2);
    int console = ::open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(console, STDERR_FILENO);
    // The bridge is installed once the logger is there: what it logs lands in the file.
    init([] { spdlog::info("bridge installed"); });
    spdlog::info("recording started");
    spdlog::debug("config: rate={} ch={}", 48000, 2);
    spdlog::warn("retry {}", 1);
    if (const auto* log_dir = LOG_DIR.get()) std::ofstream(log_dir_path) << log_dir->string();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(console_path);
  InitRun run;
  run.console = read_file(console_path);
  run.log_dir = read_file(log_dir_path);
  auto files_dir = home != nullptr ? log_dir_for(nullptr, home) : dir.path() / "logs";
  for (const auto& entry : std::filesystem::directory_iterator(files_dir)) {
    run.file_name = entry.path().filename().string();
    run.file = read_file(entry.path());
  }
  return run;
}

TEST(LoggingInit, InfoAndAboveGoToTheDailyFileAndColouredToStandardError) {
  quillmere::test::TempDir dir;
  const auto home = dir.path() / "home";
  struct Case {
    const char* home;
    std::string log_dir;
  };
  const Case cases[] = {{home.c_str(), (home / ".local/state/quillmere/logs").string()}, {nullptr, "logs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_dir);
    auto run = run_init_in_child(dir, c.home);
    EXPECT_EQ(run.log_dir, c.log_dir);
    const std::string time = R"((\d{4}-\d\d-\d\d)T\d\d:\d\d:\d\d\.\d{6}Z)";
    std::smatch file_match;
    ASSERT_TRUE(std::regex_match(run.file, file_match,
                                 std::regex(time + "  INFO bridge installed\n" + time + "  INFO recording started\n" +
                                            time + "  WARN retry 1\n")))
        << run.file;
    EXPECT_EQ(run.file_name, "quillmere." + file_match[1].str() + ".log");
    // The lines hold what was dictated.
    const auto files_dir = c.home != nullptr ? log_dir_for(nullptr, c.home) : dir.path() / "logs";
    EXPECT_EQ(std::filesystem::status(files_dir).permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::regex_match(run.console, std::regex("\x1b\\[2m" + time +
                                                         "\x1b\\[0m \x1b\\[32m INFO\x1b\\[0m bridge installed\n"
                                                         "\x1b\\[2m" +
                                                         time +
                                                         "\x1b\\[0m \x1b\\[32m INFO\x1b\\[0m recording started\n"
                                                         "\x1b\\[2m" +
                                                         time + "\x1b\\[0m \x1b\\[33m WARN\x1b\\[0m retry 1\n")))
        << run.console;
  }
}

TEST(LoggingInit, FatalFailuresEndTheProcessWithTheirTexts) {
  quillmere::test::TempDir dir;
  const auto home = dir.path().string();
  EXPECT_EXIT(
      {
        ::unsetenv("XDG_STATE_HOME");
        ::setenv("HOME", home.c_str(), 1);
        init();
        init();
      },
      testing::ExitedWithCode(EXIT_FAILURE), "failed to set global default subscriber");

  const auto not_a_directory = dir.path() / "file";
  std::ofstream(not_a_directory) << "x";
  EXPECT_EXIT(
      {
        ::unsetenv("XDG_STATE_HOME");
        ::setenv("HOME", not_a_directory.c_str(), 1);
        init();
      },
      testing::ExitedWithCode(EXIT_FAILURE), "^failed to create log file appender");
}

}  // namespace
}  // namespace quillmere::logging
