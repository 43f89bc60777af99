#include <unistd.h>

#include <gtest/gtest.h>

#include "linux/desktop_session.hpp"
#include "platform/linux/gtk/gtk_system_clipboard.hpp"
#include "support/desktop/xclip_peer.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

using test::decode_png;
using test::eventually;
using test::xclip_out;

using test::TempDir;

RgbaImage sample_image() {
  // 3 x 2, every pixel different, alpha from clear to opaque.
  return {3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 255}};
}

// `image` as a PNG file in `dir`, with or without its alpha channel.
std::filesystem::path save_png(const TempDir& dir, const RgbaImage& image, bool with_alpha) {
  const auto path = dir.path() / (with_alpha ? "rgba.png" : "rgb.png");
  test::save_png(image, path, with_alpha);
  return path;
}

class GtkSystemClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::x11_available());
    clipboard = std::make_unique<GtkSystemClipboard>(test::gtk_main_context());
  }
  // Another application takes the clipboard with `file` as `target` until the test ends.
  void xclip_offers(const std::string& target, const std::filesystem::path& file) {
    owner = std::make_unique<test::XclipOwner>(target, file);
  }

  std::unique_ptr<GtkSystemClipboard> clipboard;
  std::unique_ptr<test::XclipOwner> owner;
  TempDir dir;
};

TEST_F(GtkSystemClipboardTest, TextTravelsBothWays) {
  ASSERT_TRUE(clipboard->open());
  for (const std::string text : {"plain", "Grüße — 世界 ✓", "two\r\nlines\n", " spaced "}) {
    ASSERT_TRUE(clipboard->set_text(text));
    EXPECT_EQ(xclip_out("UTF8_STRING"), text);
    EXPECT_EQ(clipboard->get_text(), text);
  }
  xclip_offers("UTF8_STRING", dir.write("text", "from xclip:\r\n½ €\t"));
  EXPECT_TRUE(eventually([&] { return clipboard->get_text() == "from xclip:\r\n½ €\t"; }))
      << clipboard->get_text().value_or("");
}

TEST_F(GtkSystemClipboardTest, AnRgbaImageTravelsBothWays) {
  ASSERT_TRUE(clipboard->set_image(sample_image()));
  EXPECT_EQ(decode_png(xclip_out("image/png")), sample_image());
  EXPECT_EQ(clipboard->get_image(), sample_image());
  EXPECT_FALSE(clipboard->get_text());

  xclip_offers("image/png", save_png(dir, sample_image(), true));
  EXPECT_TRUE(eventually([&] { return clipboard->get_image() == sample_image(); }));
}

TEST_F(GtkSystemClipboardTest, AnImageWithoutAlphaComesBackOpaque) {
  auto opaque = sample_image();
  for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  xclip_offers("image/png", save_png(dir, sample_image(), false));
  EXPECT_TRUE(eventually([&] { return clipboard->get_image() == opaque; }));
}

TEST_F(GtkSystemClipboardTest, AFileListTravelsBothWaysInEitherFormat) {
  const std::vector<std::filesystem::path> files{"/tmp/a b.txt", "/tmp/ü/c.png"};
  ASSERT_TRUE(clipboard->set_files(files));
  EXPECT_EQ(xclip_out("text/uri-list"), "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%BC/c.png\r\n");
  EXPECT_EQ(xclip_out("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%BC/c.png");
  EXPECT_EQ(clipboard->get_files(), files);
  EXPECT_FALSE(clipboard->get_text()) << "a file list is not text";

  struct Case {
    std::string target;
    std::string listed;
  };
  const Case cases[] = {
      {"text/uri-list", "file:///tmp/a%20b.txt\r\nhttps://example.org/x\r\nfile:///tmp/%C3%BC/c.png\r\n"},
      {"x-special/gnome-copied-files", "cut\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%BC/c.png\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(clipboard->set_text("before"));
    xclip_offers(c.target, dir.write("list", c.listed));
    EXPECT_TRUE(eventually([&] { return clipboard->get_files() == files; })) << c.target;
    owner.reset();
  }
}

TEST_F(GtkSystemClipboardTest, ReadsOfAnAbsentKindFailAndBadWritesAreRefused) {
  ASSERT_TRUE(clipboard->set_text("only text"));
  EXPECT_EQ(clipboard->get_image().error(), "the clipboard holds no image");
  EXPECT_EQ(clipboard->get_files().error(), "the clipboard holds no file list");
  ASSERT_TRUE(clipboard->set_files(std::vector<std::filesystem::path>{"/tmp/x"}));
  EXPECT_EQ(clipboard->get_text().error(), "the clipboard holds no text");

  auto short_image = sample_image();
  short_image.pixels.pop_back();
  EXPECT_EQ(clipboard->set_image(short_image).error(), "the image has 23 bytes instead of 24");
  EXPECT_EQ(clipboard->set_image(RgbaImage{}).error(), "the image has no pixels or is too large");
  EXPECT_EQ(clipboard->set_files(std::vector<std::filesystem::path>{"relative/x"}).error(),
            "cannot put relative/x on the clipboard: The pathname “relative/x” is not an absolute path");
  EXPECT_EQ(clipboard->get_files(), std::vector<std::filesystem::path>{"/tmp/x"}) << "a refused write changed it";
}

TEST_F(GtkSystemClipboardTest, CallsFromTheGtkThreadRunThereDirectly) {
  std::expected<std::string, std::string> read = std::unexpected("not run");
  test::run_on_gtk_thread([&] {
    ASSERT_TRUE(clipboard->set_text("from the main thread"));
    read = clipboard->get_text();
  });
  EXPECT_EQ(read, "from the main thread");
}

}  // namespace
}  // namespace quillmere
