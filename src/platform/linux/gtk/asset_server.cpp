/*
 * Serves embedded page files. serve_asset looks up the request path in an asset table and
 * Brotli-decompresses the entry into a buffer of its recorded size. mime_type_for derives the
 * body's type from the path's extension. A path not in the table fails with "not found", and a
 * decompression error or size mismatch fails as corrupt.
 */
#include "platform/linux/gtk/asset_server.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace quillmere {

namespace {

// Only a dot after the last slash counts: "/a.b/c" gives empty, and "/x/app.js" gives "js".
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  // Matching is case-sensitive, so "PNG" falls through to application/octet-stream.
  const auto ext = extension_of(path);
  const auto found = std::ranges::find(types, ext, &std::pair<std::string_view, std::string_view>::first);
  return std::string(found == types.end() ? "application/octet-stream" : found->second);
}

std::expected<ServedAsset, std::string> serve_asset(AssetTable table, std::string_view path) {
  // The root is rewritten before the lookup, so the MIME type also comes from "/index.html".
  if (path.empty() || path == "/") path = "/index.html";
  const auto asset = std::ranges::find(table, path, &EmbeddedAsset::path);
  if (asset == table.end()) return std::unexpected("not found");

  std::string body(asset->size, '\0');
  // decoded carries the buffer's capacity in and the written length out. A result shorter than the
  // recorded size is treated as corrupt.
  std::size_t decoded = body.size();
  const auto status = BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &decoded,
                                              reinterpret_cast<uint8_t*>(body.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) {
    return std::unexpected("embedded asset " + std::string(path) + " is corrupt");
  }
  return ServedAsset{std::move(body), mime_type_for(path)};
}

}  // namespace quillmere
