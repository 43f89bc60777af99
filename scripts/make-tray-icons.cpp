// Writes the three still tray icons into icons/ exactly as make_waveform_icon draws them.
// Run from the repository root after changing the drawing:
//   g++ -std=c++2b -Isrc scripts/make-tray-icons.cpp src/tray/tray_icon.cpp $(pkg-config --cflags --libs libpng) \
//     -o /tmp/make-tray-icons && /tmp/make-tray-icons icons
#include <png.h>

#include <cstdio>
#include <string>

#include "tray/tray_icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ICON_DIR\n", argv[0]);
    return 2;
  }
  for (const auto& icon : quillmere::tray::still_tray_icons) {
    auto image = quillmere::tray::draw_still_tray_icon(icon);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    auto path = std::string(argv[1]) + "/" + std::string(icon.file_name);
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), png.message);
      return 1;
    }
  }
  return 0;
}
