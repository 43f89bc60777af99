// The page the program embeds: every file of the built page comes back from the table as it was
// written, and the shell's script, stylesheet and icon are among them.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "embedded_page_dir.hpp"
#include "platform/linux/gtk/asset_server.hpp"
#include "support/command.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(PageAssets, EveryFileOfTheBuiltPageIsServedAsWritten) {
  const fs::path dir = generated::embedded_page_dir;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), dir).generic_string();
    auto served = serve_asset(page_assets(), path);
    ASSERT_TRUE(served) << path << ": " << served.error();
    EXPECT_EQ(served->body, test::read_file(entry.path())) << path;
  }
  EXPECT_EQ(page_assets().size(), files);
}

TEST(PageAssets, TheShellsScriptStylesheetAndIconAreServed) {
  auto shell = serve_asset(page_assets(), "/index.html");
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_EQ(shell->mime_type, "text/html; charset=utf-8");
  struct Case {
    const char* reference;  // how the shell names the file
    const char* mime_type;
  };
  const Case cases[] = {
      {R"re(<script[^>]* src="(/[^"]+\.js)")re", "text/javascript"},
      {R"re(<link rel="stylesheet"[^>]* href="(/[^"]+\.css)")re", "text/css"},
      {R"re(<link rel="icon"[^>]* href="(/[^"]+)")re", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(shell->body, found, std::regex(c.reference))) << shell->body;
    auto file = serve_asset(page_assets(), found[1].str());
    ASSERT_TRUE(file) << found[1] << ": " << file.error();
    EXPECT_FALSE(file->body.empty());
    EXPECT_TRUE(file->mime_type.starts_with(c.mime_type)) << file->mime_type;
  }
}

// Without these faces WebKit falls back to whatever fontconfig offers: key caps and values in a
// thin Courier stand-in.
TEST(PageAssets, TheFacesThePagesFontStacksNameAreInstalled) {
  auto shell = serve_asset(page_assets(), "/index.html");
  ASSERT_TRUE(shell) << shell.error();
  std::smatch found;
  ASSERT_TRUE(std::regex_search(shell->body, found, std::regex(R"re(href="(/[^"]+\.css)")re")));
  const auto stylesheet = serve_asset(page_assets(), found[1].str());
  ASSERT_TRUE(stylesheet) << stylesheet.error();
  for (const std::string face : {"Inter", "Liberation Mono"}) {
    EXPECT_NE(stylesheet->body.find(face), std::string::npos) << face << " is not in the page's font stacks";
    EXPECT_EQ(test::run_command({"fc-match", "-f", "%{family}", face}).output, face) << "fontconfig has no " << face;
  }
}

}  // namespace
}  // namespace quillmere
