#pragma once
// The clipboard as another application sees it, through xclip: reading one target, and owning
// the clipboard with a file's bytes as one target. PNG bytes decode to RGBA for comparisons.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/rgba_image.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"

namespace quillmere::test {

inline std::string xclip_out(const std::string& target) {
  auto result = run_command({"xclip", "-selection", "clipboard", "-t", target, "-o"}, Stderr::discarded);
  return result.exit_code == 0 ? result.output : "<xclip failed>";
}

// Owns the clipboard with `file` as `target` until it is destroyed (or another owner comes).
class XclipOwner {
 public:
  XclipOwner(const std::string& target, const std::filesystem::path& file)
      : process_(std::make_unique<ChildProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()},
            true)),
        target_(target) {}

  // Whether the clipboard offers its target yet.
  bool wait_until_owner(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return eventually([&] { return xclip_out("TARGETS").find(target_) != std::string::npos; }, timeout);
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string target_;
};

// Empty when `bytes` is no PNG with an alpha channel.
inline RgbaImage decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  RgbaImage image;
  if (pixbuf && gdk_pixbuf_get_has_alpha(pixbuf)) {
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (std::size_t y = 0; y < image.height; ++y)
      image.pixels.insert(image.pixels.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
  }
  g_object_unref(loader);
  return image;
}

// `image` saved as a PNG file, with or without its alpha channel.
inline void save_png(const RgbaImage& image, const std::filesystem::path& path, bool with_alpha = true) {
  std::vector<std::uint8_t> pixels;
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    if (with_alpha || i % 4 != 3) pixels.push_back(image.pixels[i]);
  const int channels = with_alpha ? 4 : 3;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, with_alpha, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width) * channels, nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

}  // namespace quillmere::test
