#pragma once
// The built program as a user starts it, on the test environment's desktop with a home of its
// own: started (optionally through a prefix such as nsenter, which keeps its PID) and stopped by
// PID, its tray as the panel sees it, its log and output, and the real backend service in a
// namespace that trusts the test CA.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_config.hpp"
#include "platform/linux/x11/x11_global_shortcuts.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/program_home.hpp"
#include "support/desktop/sni_host.hpp"
#include "support/processes.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/trusting_namespace.hpp"

namespace quillmere::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path build_dir = fs::read_symlink("/proc/self/exe").parent_path();
inline const fs::path program = build_dir / "quillmere";
inline const fs::path backend_program = build_dir / "backend" / "quillmere-backend";

// The ids of the visible windows whose title matches `title`. xdotool reports an X error on
// standard error, with the ids it found before, when a window goes away while it looks.
inline std::vector<std::string> windows_named(const std::string& title) {
  auto found = test::run_command({"xdotool", "search", "--onlyvisible", "--name", title}, test::Stderr::discarded);
  std::vector<std::string> ids;
  std::istringstream lines(found.output);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) ids.push_back(id);
  }
  return ids;
}

// The keys the programs of these tests grab: the default record key, the record key the tests
// set, the cancel key.
inline constexpr const char* program_keys[] = {"Ctrl+Shift+Space", "Ctrl+Alt+D", "Escape"};

// True once no other client holds a grab on the program's keys. The X server gives a dead
// client's grabs back only when it has noticed the closed connection, so a program started
// before then would find its keys taken.
inline bool program_keys_free(std::chrono::milliseconds within = 10s) {
  auto shortcuts = X11GlobalShortcuts::open();
  if (!shortcuts) return false;
  return test::eventually(
      [&] {
        return std::ranges::all_of(program_keys, [&](const char* key) {
          const auto accelerator = *parse_accelerator(key);
          if (!(*shortcuts)->register_shortcut(accelerator, [](const Accelerator&, ShortcutState) {})) return false;
          return (*shortcuts)->unregister(accelerator).has_value();
        });
      },
      within);
}

// The port of the configured backend URL, when it names this machine as the test certificate
// does.
inline std::optional<int> local_backend_port(const std::string& url) {
  const std::string local = "https://localhost";
  if (url == local) return 443;
  if (!url.starts_with(local + ":")) return std::nullopt;
  return std::stoi(url.substr(local.size() + 1));
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::environment_has({"DBUS", "SNI", "NOTIFICATIONS", "X11", "PULSE"}));
    ASSERT_TRUE(fs::exists(program)) << program << " is not built";
    ASSERT_TRUE(program_keys_free()) << "another client still holds the program's keys";
    use_home(home_.path());
  }

  // The home of the next start, with a private runtime directory of its own.
  void use_home(const fs::path& home) {
    home_dir_ = home;
    fs::create_directories(home / "run");
    fs::create_directories(home / "tmp");
    fs::permissions(home / "run", fs::perms::owner_all);
  }

  // The next test starts on a desktop where no program of this one is left, nor its grabs.
  void TearDown() override {
    for (pid_t pid : started_) test::stop(pid);
    if (HasFailure()) std::cerr << "program log:\n" << log() << "\nits output:\n" << output() << '\n';
    EXPECT_TRUE(program_keys_free()) << "the program's keys are still taken after it ended";
  }

  // `prefix` runs the program through another (nsenter), which keeps its PID; `args` follow the
  // program.
  pid_t start(std::vector<std::string> prefix = {}, const fs::path& which = program,
              const std::vector<std::string>& args = {}) {
    const auto h = home_dir_;
    prefix.push_back(which.string());
    prefix.insert(prefix.end(), args.begin(), args.end());
    pid_t pid = test::spawn(prefix, test::private_home_env(h), {.output_file = (h / "program.out").string()});
    started_.push_back(pid);
    return pid;
  }

  // Stops `pid` and waits until the server has given its keys back, so that the program started
  // next finds them free.
  void stop_program(pid_t pid) {
    test::stop(pid);
    std::erase(started_, pid);
    EXPECT_TRUE(program_keys_free()) << "the program's keys are still taken after it ended";
  }

  // The exit code once the process has ended within `limit`; none while it runs (or when a
  // signal ended it).
  std::optional<int> exit_within(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> code;
    const auto ended = [&] {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) != pid) return false;
      std::erase(started_, pid);
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      return true;
    };
    (void)test::eventually(ended, limit, 50ms);
    return code;
  }

  // What became of `pid`, for failure messages.
  std::string fate_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return "the program still runs";
    std::erase(started_, pid);
    if (WIFSIGNALED(status)) return "the program was ended by signal " + std::to_string(WTERMSIG(status));
    return "the program exited with " + std::to_string(WEXITSTATUS(status));
  }

  // The tray of `pid` as the panel sees it, once it has registered.
  std::optional<test::ShownTray> tray_of(pid_t pid) {
    std::string service;
    if (!test::eventually([&] { return !(service = test::registered_tray_service(pid)).empty(); }, 30s)) {
      return std::nullopt;
    }
    return test::ShownTray(service);
  }

  fs::path data_dir() const { return home_dir_ / "data" / "app.quillmere"; }
  const fs::path& home_dir() const { return home_dir_; }

  std::string log() const { return test::program_log(home_dir_); }

  std::string output() const {
    const auto file = home_dir_ / "program.out";
    return fs::exists(file) ? test::read_file(file) : std::string();
  }

  // Makes the namespace that trusts the test CA and starts the backend service in it on the
  // configured port, knowing `phrases` and serving the releases in `releases`, when given.
  void start_backend(const std::vector<std::string>& phrases, const std::optional<fs::path>& releases = {}) {
    try {
      network_.emplace(test::test_certificates().ca_file, home_.path());
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    const auto port = local_backend_port(app_config().backend.url);
    ASSERT_TRUE(port) << "the configured backend " << app_config().backend.url << " is not on https://localhost";
    const auto grammar = test::write_grammar(home_.path(), phrases);
    const auto& certificates = test::test_certificates();
    std::vector<std::string> command{backend_program.string(),
                                     "--cert",
                                     certificates.cert_file.string(),
                                     "--key",
                                     certificates.key_file.string(),
                                     "--port",
                                     std::to_string(*port),
                                     "--grammar",
                                     grammar.string()};
    if (releases) command.insert(command.end(), {"--releases", releases->string()});
    started_.push_back(test::spawn(network_->inside(command), {}, {.output_file = backend_log().string()}));
    ASSERT_TRUE(test::eventually([&] { return backend_said().find("listening on port") != std::string::npos; }, 30s))
        << "the backend did not start: " << backend_said();
  }
  fs::path backend_log() const { return home_ / "backend.log"; }
  std::string backend_said() const { return fs::exists(backend_log()) ? test::read_file(backend_log()) : ""; }

  // Says `phrase` into the microphone between two presses of Ctrl+Alt+D, or two calls of
  // `toggle` when given.
  void dictate(const std::string& phrase, const std::function<void()>& toggle = {}) {
    const auto press = [&] {
      if (toggle) {
        toggle();
      } else {
        test::run_checked({"xdotool", "key", "--clearmodifiers", "ctrl+alt+d"});
      }
    };
    const auto spoken = home_dir_ / "spoken.wav";
    const auto played = home_dir_ / "played.wav";
    test::speak_to_wav(phrase, spoken);
    test::run_checked({"sox", spoken.string(), played.string(), "pad", "0.3", "0.6"});
    press();
    ASSERT_TRUE(test::eventually([&] { return log().find("recording started") != std::string::npos; }, 10s))
        << "the hotkey did not start a recording";
    // The first recording builds the indicator, the program's first window, and with it loads
    // the web-view module; while the loader maps it no thread can start, the capture's either.
    ASSERT_TRUE(test::eventually([&] { return log().find("stream playing") != std::string::npos; }, 10s))
        << "the capture never ran";
    test::run_checked({"paplay", played.string()});
    press();
  }

  test::TempDir home_;
  std::optional<test::TrustingNamespace> network_;
  fs::path home_dir_;
  std::vector<pid_t> started_;
};

}  // namespace quillmere::test
