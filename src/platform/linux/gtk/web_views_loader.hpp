#pragma once
// Finds and loads the web-view module. It is looked for only among the program's own files, in
// <prefix>/lib/quillmere/ of an install and beside the program (the build tree); never in the
// current directory or through an environment variable, which would run someone else's code.

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/gtk/web_views.hpp"

namespace quillmere {

inline constexpr std::string_view web_views_module_name = "quillmere-webview.so";

// Where the module of the program at `program` may be, in the order it is looked for; the first
// is where an install puts it.
std::array<std::filesystem::path, 2> web_views_module_places(const std::filesystem::path& program);

// Loads the first of `places` that exists and makes its web views; the module stays loaded for
// the rest of the process. Fails when none exists, when it does not load, or when it is not the
// module of this version.
std::expected<std::unique_ptr<WebViews>, std::string> load_web_views(std::span<const std::filesystem::path> places,
                                                                     const WebViewsSetup& setup);

}  // namespace quillmere
