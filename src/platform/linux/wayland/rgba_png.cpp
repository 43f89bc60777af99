/*
 * Converts between RgbaImage and PNG bytes with libpng's simplified png_image API, always as 8-bit
 * RGBA with rows packed at width times four bytes.
 */
#include "platform/linux/wayland/rgba_png.hpp"

#include <png.h>

namespace quillmere {

std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
  // The buffer must hold exactly width × height × 4 bytes; a 2×3 image needs 24.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected("the image has no pixels or not as many as its size says");
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only reports the needed size in `size`; the second call writes
  // into a buffer of that size.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(std::string("cannot encode the image: ") + png.message);
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(std::string("cannot encode the image: ") + png.message);
  }
  // The second call leaves in `size` the bytes actually written.
  bytes.resize(size);
  return bytes;
}

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    return std::unexpected(std::string("not a PNG image: ") + png.message);
  }
  // Asking for RGBA makes libpng convert grey, palette or alpha-less images, so PNG_IMAGE_SIZE
  // gives width × height × 4.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(std::string("cannot decode the image: ") + png.message);
  }
  return image;
}

}  // namespace quillmere
