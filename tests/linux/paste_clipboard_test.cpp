// The clipboard side of a delivery on the real desktop: what another application put on the
// clipboard is saved, the dictated text replaces it, and the saved content comes back, each
// step checked from another process with xclip.

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "linux/desktop_session.hpp"
#include "paste/paste.hpp"
#include "platform/linux/gtk/gtk_system_clipboard.hpp"
#include "support/desktop/desktop_peers.hpp"
#include "support/desktop/xclip_peer.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

using test::decode_png;
using test::xclip_out;
using test::XclipOwner;

const RgbaImage sample_image{2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}};

class PasteClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::x11_available());
    app_->services.clipboard = std::make_shared<GtkSystemClipboard>(test::gtk_main_context());
  }
  AppHandle app() const { return AppHandle(app_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    return dir_.path() / name;
  }

  std::shared_ptr<App> app_ = std::make_shared<App>();
  test::TempDir dir_;
};

TEST_F(PasteClipboardTest, WhatAnotherApplicationCopiedIsSavedAndComesBack) {
  const std::string uri_list = "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%BC/c.png\r\n";
  test::save_png(sample_image, dir_.path() / "image.png");
  struct Case {
    std::string name;
    std::string target;  // what xclip offers, and reads back after the restore
    std::filesystem::path file;
    ClipboardSnapshot saved;
    std::string restored;
  };
  const Case cases[] = {
      {"text",
       "UTF8_STRING",
       write("text", "Grüße\r\n世界 ✓"),
       {ClipboardSnapshot::Text{"Grüße\r\n世界 ✓"}},
       "Grüße\r\n世界 ✓"},
      {"image", "image/png", dir_.path() / "image.png", {ClipboardSnapshot::Image{2, 2, sample_image.pixels}}, ""},
      {"file list",
       "text/uri-list",
       write("uris", uri_list),
       {ClipboardSnapshot::Files{{"/tmp/a b.txt", "/tmp/ü/c.png"}}},
       uri_list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XclipOwner owner(c.target, c.file);
    ASSERT_TRUE(owner.wait_until_owner());

    auto snapshot = paste::capture_clipboard_snapshot(app());
    EXPECT_EQ(snapshot, c.saved);

    ASSERT_TRUE(paste::set_clipboard(app(), "dictated"));
    EXPECT_EQ(xclip_out("UTF8_STRING"), "dictated");
    ASSERT_TRUE(paste::restore_clipboard_snapshot(app(), std::move(snapshot)));
    if (c.target == "image/png") {
      EXPECT_EQ(decode_png(xclip_out("image/png")), sample_image);
    } else {
      EXPECT_EQ(xclip_out(c.target), c.restored);
    }
  }
}

TEST_F(PasteClipboardTest, TheClipboardIsNoLongerOursOnceAnotherApplicationCopies) {
  ASSERT_TRUE(paste::set_clipboard(app(), "line one\nline two"));
  EXPECT_TRUE(paste::clipboard_still_ours(app(), "line one\r\nline two"));
  XclipOwner owner("UTF8_STRING", write("copied", "line one\nline two "));
  ASSERT_TRUE(owner.wait_until_owner());
  // X names the new owner before this process has handled losing the selection.
  EXPECT_TRUE(test::eventually([&] { return paste::clipboard_still_ours(app(), "line one\nline two "); }));
  EXPECT_FALSE(paste::clipboard_still_ours(app(), "line one\nline two"));
}

}  // namespace
}  // namespace quillmere
