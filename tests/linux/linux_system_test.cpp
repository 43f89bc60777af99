/*
 * Exercises LinuxSystem's platform checks against real services. Microphone access is tested
 * against the PulseAudio server named by the environment, and accessibility trust against the X
 * display's XTest extension. URL opening is tested against a scheme handler that GIO finds through
 * the XDG directories. Environment changes go through ScopedEnv, so each is undone when its scope
 * ends. The URL test runs this binary again as a child with its own environment and checks the
 * file the handler writes.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "platform/linux/linux_system.hpp"
#include "platform/linux/pulse/pulse_audio_input.hpp"
#include "support/desktop/pulse_env.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

TEST(LinuxSystem, TheMicrophoneIsThereExactlyWhenTheAudioServerAnswers) {
  // Fails instead of skipping when the audio test environment reports a problem.
  if (const auto problem = test::pulse_env_problem(); !problem.empty()) FAIL() << problem;
  LinuxSystem system;
  EXPECT_TRUE(system.microphone_access());

  // A server that is not there (a program that already reached one keeps its connection).
  const test::ScopedEnv unreachable("PULSE_SERVER", "unix:/nonexistent/quillmere-no-server");
  // A new LinuxSystem made after PULSE_SERVER changes, so it has to connect afresh.
  LinuxSystem cut_off;
  const auto access = cut_off.microphone_access();
  ASSERT_FALSE(access);
  // rfind starting at position 0 is a prefix test: it returns 0 only when the error begins with
  // the given text.
  EXPECT_EQ(access.error().rfind("cannot connect to the audio server: ", 0), 0u) << access.error();
  // The input backend also finds no default device when the server cannot be reached.
  EXPECT_EQ(PulseAudioInput().default_input_device(), nullptr);
}

TEST(LinuxSystem, AccessibilityTrustIsTheXTestExtensionOfTheDisplay) {
  if (const char* error = std::getenv("QM_ENV_X11_ERROR")) FAIL() << "virtual desktop unavailable: " << error;
  if (!std::getenv("DISPLAY")) FAIL() << "no DISPLAY: run inside scripts/test-env";
  LinuxSystem system;
  EXPECT_TRUE(system.accessibility_trusted());
  // With DISPLAY unset there is no display to ask about XTest, so the same object must now report
  // no trust; the answer is not kept from the first call.
  const test::ScopedEnv none("DISPLAY", std::nullopt);
  EXPECT_FALSE(system.accessibility_trusted());
}

// When set, this variable turns the URL test into the child run, which only opens the given
// address.
constexpr const char* url_to_open_env = "QM_TEST_URL_TO_OPEN";

void write_file(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  // Reading up to a NUL, which the written text never contains, takes the whole file as one
  // string, newlines included.
  std::getline(in, text, '\0');
  return text;
}

// GIO reads the desktop's scheme handlers once per process, so the URL is opened by a fresh run
// of this test binary whose XDG directories name a handler that writes down what it was given.
TEST(LinuxSystem, OpenUrlHandsTheAddressToTheDefaultHandlerOfItsScheme) {
  // Child branch: open the address and return; the parent checks that this process exits with 0.
  if (const char* url = std::getenv(url_to_open_env)) {
    const auto opened = LinuxSystem().open_url(url);
    ASSERT_TRUE(opened) << opened.error();
    return;
  }
  const test::TempDir dir;
  const auto written = dir / "opened-url";
  const auto handler = dir / "record-url";
  // The handler writes to a .part file and then renames it, so the parent's existence check never
  // sees a half-written address.
  write_file(handler, "#!/bin/sh\nprintf %s \"$1\" > " + written.string() + ".part && mv " + written.string() +
                          ".part " + written.string() + "\n");
  // owner_all gives the owner read, write and execute, which is enough for the script to be
  // launched.
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir / "data" / "applications");
  write_file(dir / "data" / "applications" / "quillmere-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/https;\n");
  std::filesystem::create_directories(dir / "config");
  write_file(dir / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=quillmere-test-browser.desktop\n");

  // The query string holds an & and an escaped space, to check that the address reaches the
  // handler unchanged.
  const std::string url = "https://quillmere.example/changelog?current_version=0.2.9&x=a%20b";
  // /proc/self/exe names this test binary, which reruns with a filter that selects only this test.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(test::run({self, "--gtest_filter=LinuxSystem.OpenUrlHandsTheAddressToTheDefaultHandlerOfItsScheme"},
                      {{url_to_open_env, url},
                       {"XDG_DATA_HOME", (dir / "data").string()},
                       {"XDG_CONFIG_HOME", (dir / "config").string()}},
                      {.quiet = true}),
            0);
  // The handler runs on its own after the launch.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(written); }, std::chrono::seconds(10)))
      << "the handler was not started";
  // printf %s writes the argument without a trailing newline, so the file must equal the URL
  // exactly.
  EXPECT_EQ(read_file(written), url);
}

}  // namespace
}  // namespace quillmere
