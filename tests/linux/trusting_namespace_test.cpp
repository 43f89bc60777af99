// The namespace that trusts the test CA has a network of its own, so its programs cannot see the
// X server's abstract socket and reach it through /tmp/.X11-unix/X<n>. An X server started in yet
// another network namespace (as scripts/demo starts one) takes that name for its own display of
// the same number, and removes it when it ends; the programs inside must still reach this test
// environment's server.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/command.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/trusting_namespace.hpp"

namespace quillmere::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<ino_t> inode_of(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return status.st_ino;
}

TEST(TrustingNamespace, ItsProgramsReachThisEnvironmentsXServerWhateverHoldsTheDisplaysSharedName) {
  ASSERT_TRUE(environment_has({"X11"}));
  const std::string display = std::getenv("DISPLAY");
  const fs::path shared_name = "/tmp/.X11-unix/X" + display.substr(1);
  TempDir dir;
  std::optional<TrustingNamespace> inside;
  try {
    inside.emplace(test_certificates().ca_file, dir.path());
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  const std::string token = "reached-" + std::to_string(::getpid());
  run_checked({"xprop", "-root", "-format", "_QM_TEST_SERVER", "8s", "-set", "_QM_TEST_SERVER", token});
  const auto server_seen_inside = [&] {
    return run_command(inside->inside({"xprop", "-root", "-notype", "_QM_TEST_SERVER"})).output;
  };
  const std::string ours = "_QM_TEST_SERVER = \"" + token + "\"\n";
  ASSERT_EQ(server_seen_inside(), ours);

  const auto before = inode_of(shared_name);
  const pid_t other = spawn({"unshare", "--net", "Xvfb", display, "-nolisten", "tcp"}, {}, {.quiet = true});
  const bool taken = eventually([&] { return inode_of(shared_name) && inode_of(shared_name) != before; }, 10s);
  EXPECT_TRUE(taken) << "the other X server did not take " << shared_name;
  EXPECT_EQ(server_seen_inside(), ours) << "while another server holds " << shared_name;

  stop(other, 5s);  // which removes the name as it ends
  EXPECT_EQ(server_seen_inside(), ours) << "after the other server ended";
  (void)run_command({"xprop", "-root", "-remove", "_QM_TEST_SERVER"});
}

}  // namespace
}  // namespace quillmere::test
