// The embedded asset tables and how a request is answered from them.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/gtk/asset_server.hpp"

namespace quillmere {
namespace {

const std::filesystem::path placeholder_dir = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "web/placeholder";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

TEST(AssetServer, EveryPageFileComesBackAsItWasWritten) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(placeholder_dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + std::filesystem::relative(entry.path(), placeholder_dir).generic_string();
    auto served = serve_asset(placeholder_assets(), path);
    ASSERT_TRUE(served) << path << ": " << served.error();
    EXPECT_EQ(served->body, read_file(entry.path())) << path;
  }
  EXPECT_EQ(placeholder_assets().size(), files);
  for (const auto& asset : placeholder_assets()) EXPECT_LT(asset.compressed.size(), asset.size) << asset.path;
}

TEST(AssetServer, RequestsOutsideTheTableAreNotFound) {
  auto root = serve_asset(placeholder_assets(), "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->body, read_file(placeholder_dir / "index.html"));
  EXPECT_EQ(root->mime_type, "text/html; charset=utf-8");
  for (const char* path : {"/missing.js", "/index.html/", "/assets", "/assets/", "/../index.html", "index.html"}) {
    auto served = serve_asset(placeholder_assets(), path);
    ASSERT_FALSE(served) << path;
    EXPECT_EQ(served.error(), "not found") << path;
  }
}

TEST(AssetServer, DamagedEntriesAreRefused) {
  static constexpr std::array<unsigned char, 4> garbage{0xff, 0x00, 0x13, 0x37};
  const std::string text = read_file(placeholder_dir / "index.html");
  const auto& index = *std::ranges::find(placeholder_assets(), std::string_view("/index.html"), &EmbeddedAsset::path);
  const std::array<EmbeddedAsset, 3> table{{
      {"/garbage.js", garbage, 10},
      {"/short.html", index.compressed, index.size - 1},  // stored size smaller than the data
      {"/long.html", index.compressed, index.size + 1},
  }};
  for (const auto& asset : table) {
    auto served = serve_asset(table, asset.path);
    ASSERT_FALSE(served) << asset.path;
    EXPECT_EQ(served.error(), "embedded asset " + std::string(asset.path) + " is corrupt");
  }
}

TEST(AssetServer, TypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c :
       {Case{"/index.html", "text/html; charset=utf-8"},
        Case{"/assets/index-CA3FqqOt.js", "text/javascript; charset=utf-8"},
        Case{"/assets/index-BPG6pl1e.css", "text/css; charset=utf-8"}, Case{"/favicon.svg", "image/svg+xml"},
        Case{"/icon.png", "image/png"}, Case{"/font.woff2", "font/woff2"}, Case{"/README", "application/octet-stream"},
        Case{"/v1.2/file", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace quillmere
