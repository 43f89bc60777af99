// The web-view module: the program links none of WebKit, and the loader finds the module only
// among the program's files and says clearly why one that is missing, broken or left from
// another version cannot be used.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/gtk/web_views_loader.hpp"
#include "platform/linux/restart.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class NoHost final : public PageWindowHost {
 public:
  void on_page_call(PageWindow&, std::optional<std::string>, std::shared_ptr<PageAnswer>) override {}
  void on_window_destroyed(const std::string&) override {}
  std::shared_ptr<PageWindow> open_automation_window() override { return nullptr; }
};

TEST(WebViewsModule, TheProgramLinksNoneOfWebKit) {
  const auto program = own_program_path().parent_path() / "quillmere";  // the tests sit beside it
  const auto linked = test::run_command({"ldd", program.string()});
  ASSERT_EQ(linked.exit_code, 0) << linked.output;
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libsoup"}) {
    EXPECT_EQ(linked.output.find(library), std::string::npos) << library;
  }
}

TEST(WebViewsModule, IsLookedForInTheInstallsLibThenBesideTheProgram) {
  const auto places = web_views_module_places("/opt/q/bin/quillmere");
  EXPECT_EQ(places[0], fs::path("/opt/q/lib/quillmere/quillmere-webview.so"));
  EXPECT_EQ(places[1], fs::path("/opt/q/bin/quillmere-webview.so"));
}

TEST(WebViewsModule, OneMissingBrokenOrOfAnotherVersionIsAClearError) {
  test::TempDir dir;
  const auto missing = dir / "missing.so";
  const auto also_missing = dir / "also-missing.so";
  const auto broken = dir.write("broken.so", "not a shared object");
  const fs::path other = QUILLMERE_OTHER_WEB_VIEWS;
  struct Case {
    const char* name;
    std::vector<fs::path> places;
    std::string error_start;
  };
  const Case cases[] = {
      {"none there",
       {missing, also_missing},
       "the web view module quillmere-webview.so is not installed (looked for " + missing.string() + ", " +
           also_missing.string() + ")"},
      {"not a shared object", {missing, broken}, "cannot load the web view module: " + broken.string()},
      {"another version",
       {other, broken},
       other.string() + " is of version 0.0.1, the program of version " QUILLMERE_VERSION},
  };
  NoHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_web_views(c.places, WebViewsSetup{host, nullptr, placeholder_assets(), false});
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << loaded.error();
  }
}

}  // namespace
}  // namespace quillmere
