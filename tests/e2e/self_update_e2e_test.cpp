// A per-user install updating itself the way its user does it: the tray's "Check for Updates"
// finds a newer release on the real backend service, signed with the key the program trusts; the
// update window's "Install & Restart" installs it; the program then runs again from its installed
// path, with the release's files in place of the program and of everything installed beside it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/command.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/program_fixture.hpp"
#include "support/desktop/sni_host.hpp"
#include "support/signed_release.hpp"

namespace quillmere::test {
namespace {

// The program as built, but trusting the build tree's own updater key instead of the release
// key, whose secret half is not at hand.
const fs::path test_keyed_program = build_dir / "quillmere_test_keyed";
const MinisignKeys updater_test_keys{fs::path(QUILLMERE_UPDATER_TEST_KEY_DIR) / "minisign.pub",
                                     fs::path(QUILLMERE_UPDATER_TEST_KEY_DIR) / "minisign.key"};

std::string text_of(const fs::path& file) { return fs::exists(file) ? read_file(file) : "(missing)"; }

// A window's size as xdotool reports it; none while the window cannot be read.
std::optional<std::pair<int, int>> window_size(const std::string& id) {
  const auto geometry = run_command({"xdotool", "getwindowgeometry", "--shell", id}, Stderr::discarded);
  if (geometry.exit_code != 0) return std::nullopt;
  std::istringstream lines(geometry.output);
  int width = 0;
  int height = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
  if (width <= 0 || height <= 0) return std::nullopt;
  return std::pair{width, height};
}

class SelfUpdateTest : public ProgramTest {
 protected:
  // Installs the program for this user in the home's .local, as the README says, with the
  // test-keyed program in place of the program.
  void install_per_user() {
    run_checked({"cmake", "--install", build_dir.string(), "--prefix", prefix_.string(), "--component", "program"});
    fs::copy_file(test_keyed_program, bin_ / "quillmere", fs::copy_options::overwrite_existing);
  }

  // Publishes `version` with every file the install put in bin/ and in the program's lib/
  // directory, each with a line appended so that its replacement shows (a program or module runs
  // the same with bytes after its end); returns the release's bytes by installed path.
  std::map<fs::path, std::string> publish(const std::string& version) {
    const auto staged = home_ / "release";
    fs::create_directories(staged);
    std::map<fs::path, std::string> released;
    for (const auto& dir : {bin_, prefix_ / "lib/quillmere"}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        const auto& bytes = released[entry.path()] =
            read_file(entry.path()) + "\nreleased as " + version + ": " + name + "\n";
        write_file(staged / name, bytes);
        fs::permissions(staged / name, entry.status().permissions());
      }
    }
    const auto archive = home_ / "release.tar.gz";
    run_checked({"tar", "-czf", archive.string(), "-C", staged.string(), "."});
    publish_release(releases_, {.version = version, .notes = "- Fixed: the test", .archive_bytes = read_file(archive)},
                    updater_test_keys);
    return released;
  }

  // "Install & Restart" spans the foot of the update window once the check has answered: a
  // full-width button 36 px high, 20 px above the bottom edge. Until then a click there meets
  // nothing, so it is clicked until the install begins.
  bool click_install(const std::string& window, const std::string& version) {
    return eventually(
        [&] {
          // A click can start the install after its check of the log: the window is gone by the
          // next round, so the log is read first.
          const auto started = [&] { return log().find("downloading v" + version + "...") != std::string::npos; };
          if (started()) return true;
          const auto size = window_size(window);
          if (!size) return false;
          run_command({"xdotool", "mousemove", "--window", window, std::to_string(size->first / 2),
                       std::to_string(size->second - 20 - 18), "click", "1"});
          return started();
        },
        60s, 500ms);
  }

  const fs::path prefix_ = home_ / ".local";
  const fs::path bin_ = prefix_ / "bin";
  const fs::path releases_ = home_ / "releases";
};

TEST_F(SelfUpdateTest, APerUserInstallReplacesItsFilesWithASignedReleaseAndRestartsFromItsPath) {
  install_per_user();
  const std::string version = "99.0.0";
  const auto released = publish(version);
  ASSERT_TRUE(released.contains(bin_ / "quillmere") &&
              released.contains(prefix_ / "lib/quillmere/quillmere-webview.so"))
      << "the install put no program and web-view module in " << prefix_;
  // Left by an older version's install, which started it for each paste; the update removes it.
  const auto old_runner = bin_ / "quillmere-osascript";
  write_file(old_runner, "#!/bin/sh\nexit 1\n");
  fs::permissions(old_runner, static_cast<fs::perms>(0755));
  start_backend({"hello world"}, releases_);
  if (HasFatalFailure()) return;
  fs::create_directories(data_dir());
  write_file(data_dir() / "settings.json", R"({"app_settings": {"onboarding_completed": true}})");

  const pid_t pid = start(network_->inside({}), bin_ / "quillmere");
  auto tray = tray_of(pid);
  ASSERT_TRUE(tray) << "the tray never reached the panel; " << fate_of(pid);
  const std::string first_owner = name_owner(tray->service());

  ASSERT_TRUE(tray->event(tray->dbus_id_of("Check for Updates"), "clicked"));
  std::vector<std::string> window;
  ASSERT_TRUE(eventually([&] { return !(window = windows_named("^Quillmere Update$")).empty(); }, 30s))
      << "the found release opened no update window; " << fate_of(pid) << "\n"
      << log() << "backend log:\n"
      << backend_said();
  EXPECT_TRUE(eventually([&] {
    for (const auto& item : tray->menu()) {
      if (item.label == "Update to v" + version) return true;
    }
    return false;
  })) << "the tray does not offer the update";

  ASSERT_TRUE(click_install(window.front(), version))
      << "Install & Restart started no install; " << fate_of(pid) << "\n"
      << log();
  // The same process runs the new program: the restart replaces its image and keeps its PID.
  std::string new_owner;
  ASSERT_TRUE(eventually(
      [&] {
        const auto service = registered_tray_service(pid);
        new_owner = service.empty() ? "" : name_owner(service);
        return !new_owner.empty() && new_owner != first_owner;
      },
      60s))
      << "the restarted program's tray never reached the panel; " << fate_of(pid) << "\n"
      << log();
  EXPECT_NE(log().find("update installed, restarting..."), std::string::npos) << log();

  for (const auto& [path, bytes] : released) {
    EXPECT_TRUE(text_of(path) == bytes) << path << " is not the release's";
  }
  EXPECT_FALSE(fs::exists(old_runner)) << "the older install's runner was left";
  const fs::path running = "/proc/" + std::to_string(pid) + "/exe";
  EXPECT_EQ(fs::read_symlink(running), bin_ / "quillmere");
  EXPECT_TRUE(read_file(running) == released.at(bin_ / "quillmere"))
      << "the process does not run the release's program";
  // It takes the record key again, which the process held before the restart; pressed until the
  // key is registered.
  EXPECT_TRUE(eventually(
      [&] {
        run_checked({"xdotool", "key", "--clearmodifiers", "ctrl+shift+space"});
        return log().find("recording started") != std::string::npos;
      },
      20s, 1s))
      << "the record key does not reach the restarted program; " << fate_of(pid) << "\n"
      << log();
}

}  // namespace
}  // namespace quillmere::test
