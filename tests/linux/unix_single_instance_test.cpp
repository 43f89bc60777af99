// The single instance on its own: the first claim holds the lock and listens; a later claim hands
// its launch over and gets none; a socket left by an instance that is gone is no obstacle; the
// lock does not pass to the programs we start.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/unix_single_instance.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

class Launches {
 public:
  SecondLaunchHandler handler() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(launch));
      arrived_.notify_all();
    };
  }
  std::vector<SecondLaunch> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SecondLaunch> seen_;
};

TEST(UnixSingleInstance, LaterLaunchesAreHandedToTheFirst) {
  test::TempDir dir;
  auto first = UnixSingleInstance::claim(dir.path(), "app.test", {{"quillmere"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);

  const std::vector<SecondLaunch> later = {
      {{"/usr/bin/quillmere", "--flag", "", "two words", "ünïcode"}, "/home/someone/work dir"},
      {{}, ""},
      {{std::string(300000, 'x')}, "/"},  // more than a socket buffer holds
  };
  // A launch made before the instance serves waits for it.
  auto early = UnixSingleInstance::claim(dir.path(), "app.test", later[0]);
  ASSERT_TRUE(early) << early.error();
  EXPECT_EQ(*early, nullptr);

  Launches launches;
  (*first)->serve(launches.handler());
  for (std::size_t i = 1; i < later.size(); ++i) {
    auto claimed = UnixSingleInstance::claim(dir.path(), "app.test", later[i]);
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ(*claimed, nullptr);
  }
  EXPECT_EQ(launches.wait_for(later.size()), later);
}

TEST(UnixSingleInstance, ASocketLeftByAGoneInstanceIsReplaced) {
  test::TempDir dir;
  {
    // What a crashed instance leaves: a socket file nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = (dir / "app.test.sock").string();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto claimed = UnixSingleInstance::claim(dir.path(), "app.test", {});
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_NE(*claimed, nullptr);
  Launches launches;
  (*claimed)->serve(launches.handler());
  auto second = UnixSingleInstance::claim(dir.path(), "app.test", {{"again"}, "/tmp"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(launches.wait_for(1), (std::vector<SecondLaunch>{{{"again"}, "/tmp"}}));
}

TEST(UnixSingleInstance, IdleConnectionsDoNotHoldALaunchUp) {
  test::TempDir dir;
  auto first = UnixSingleInstance::claim(dir.path(), "app.test", {});
  ASSERT_TRUE(first && *first);
  Launches launches;
  (*first)->serve(launches.handler());
  // Same-user connections that send nothing, more than the instance reads at once: one at a time
  // for 2 s each, they held a toggle up for a minute.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (dir / "app.test.sock").string();
  std::copy(path.begin(), path.end(), address.sun_path);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(idle.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // After a wait with nothing to read, as a toggle comes long after the start.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto toggle = UnixSingleInstance::claim(dir.path(), "app.test", {{"--toggle"}, "/"});
  ASSERT_TRUE(toggle) << toggle.error();
  EXPECT_EQ(launches.wait_for(1), (std::vector<SecondLaunch>{{{"--toggle"}, "/"}}));
  for (int fd : idle) ::close(fd);
}

TEST(UnixSingleInstance, TheLockEndsWithItsHolder) {
  test::TempDir dir;
  auto claimed = UnixSingleInstance::claim(dir.path(), "app.test", {});
  ASSERT_TRUE(claimed && *claimed);
  // A program we start does not inherit the lock.
  const auto lock = (dir / "app.test.lock").string();
  const auto open_files = test::run_checked({"/bin/ls", "-l", "/proc/self/fd/"});
  EXPECT_EQ(open_files.find(lock), std::string::npos) << open_files;
  claimed->reset();
  auto again = UnixSingleInstance::claim(dir.path(), "app.test", {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(UnixSingleInstance, AHolderThatNeverListensIsAnError) {
  test::TempDir dir;
  std::ofstream(dir / "app.test.lock").close();
  const auto path = (dir / "app.test.lock").string();
  // flock(1) holds the lock in another process for longer than a launch waits.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/bin/flock", "flock", "-n", path.c_str(), "/bin/sleep", "8", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto claimed = UnixSingleInstance::claim(dir.path(), "app.test", {});
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("another instance runs but does not answer"), std::string::npos) << claimed.error();
}

}  // namespace
}  // namespace quillmere
