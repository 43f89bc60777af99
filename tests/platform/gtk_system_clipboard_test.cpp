#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <fstream>

#include "platform/child_process.hpp"
#include "platform/desktop_session.hpp"
#include "platform/linux/gtk_system_clipboard.hpp"

namespace quillmere {
namespace {

using testing::ChildProcess;
using testing::eventually;
using testing::run_command;

std::string xclip_out(const std::string& target) {
  auto result = run_command({"xclip", "-selection", "clipboard", "-t", target, "-o"});
  return result.exit_code == 0 ? result.output : "<xclip failed>";
}

// A file in a private temporary directory, removed with it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quillmere-clipboard.XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

ClipboardImage sample_image() {
  // 3 x 2, every pixel different, alpha from clear to opaque.
  return {3, 2, {255, 0,   0,   255, 0,  255, 0,  128, 0,  0,   255, 0,
                 10,  20,  30,  40,  50, 60,  70, 80,  90, 100, 110, 255}};
}

ClipboardImage decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  ClipboardImage image;
  if (pixbuf && gdk_pixbuf_get_has_alpha(pixbuf)) {
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (std::size_t y = 0; y < image.height; ++y)
      image.bytes.insert(image.bytes.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
  }
  g_object_unref(loader);
  return image;
}

// `image` as a PNG file, with or without its alpha channel.
std::filesystem::path save_png(const TempDir& dir, const ClipboardImage& image, bool with_alpha) {
  std::vector<std::uint8_t> pixels;
  for (std::size_t i = 0; i < image.bytes.size(); ++i)
    if (with_alpha || i % 4 != 3) pixels.push_back(image.bytes[i]);
  const int channels = with_alpha ? 4 : 3;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, with_alpha, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width) * channels, nullptr, nullptr);
  const auto path = dir.path() / (with_alpha ? "rgba.png" : "rgb.png");
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return path;
}

class GtkSystemClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::x11_available());
    clipboard = std::make_unique<GtkSystemClipboard>(testing::gtk_main_context());
  }
  // Another application takes the clipboard with `file` as `target` until the test ends.
  void xclip_offers(const std::string& target, const std::filesystem::path& file) {
    owner = std::make_unique<ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()},
        true);
  }

  std::unique_ptr<GtkSystemClipboard> clipboard;
  std::unique_ptr<ChildProcess> owner;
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
  for (std::size_t i = 3; i < opaque.bytes.size(); i += 4) opaque.bytes[i] = 255;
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
  short_image.bytes.pop_back();
  EXPECT_EQ(clipboard->set_image(short_image).error(), "the image has 23 bytes instead of 24");
  EXPECT_EQ(clipboard->set_image(ClipboardImage{}).error(), "the image has no pixels or is too large");
  EXPECT_EQ(clipboard->set_files(std::vector<std::filesystem::path>{"relative/x"}).error(),
            "cannot put relative/x on the clipboard: The pathname “relative/x” is not an absolute path");
  EXPECT_EQ(clipboard->get_files(), std::vector<std::filesystem::path>{"/tmp/x"}) << "a refused write changed it";
}

TEST_F(GtkSystemClipboardTest, CallsFromTheGtkThreadRunThereDirectly) {
  std::expected<std::string, std::string> read = std::unexpected("not run");
  testing::run_on_gtk_thread([&] {
    ASSERT_TRUE(clipboard->set_text("from the main thread"));
    read = clipboard->get_text();
  });
  EXPECT_EQ(read, "from the main thread");
}

}  // namespace
}  // namespace quillmere
