#pragma once
// Answers the web views' requests for page files from an asset table.

#include <expected>
#include <string>
#include <string_view>

#include "platform/linux/gtk/asset_table.hpp"

namespace quillmere {

struct ServedAsset {
  std::string body;
  std::string mime_type;
};

// `path` as requested ("/" means "/index.html"). Fails with "not found" for a path outside the
// table.
std::expected<ServedAsset, std::string> serve_asset(AssetTable table, std::string_view path);

std::string mime_type_for(std::string_view path);

}  // namespace quillmere
