#pragma once
// The page files built into the program, each stored Brotli-compressed. The build generates the
// tables from directories of page files.

#include <cstddef>
#include <span>
#include <string_view>

namespace quillmere {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/…"
  std::span<const unsigned char> compressed;
  std::size_t size;  // after decompression
};

using AssetTable = std::span<const EmbeddedAsset>;

// The page the program shows (the built page, or the placeholder until it exists).
AssetTable page_assets();
// A small stand-in page with every route, used by the tests of this layer.
AssetTable placeholder_assets();

}  // namespace quillmere
