# quillmere-webview.so, beside the program in the build tree: everything that needs WebKit, which
# the program loads with its first window (src/platform/linux/gtk/web_views.hpp). Linked into the
# program, WebKit and what it links would be mapped from the start, window or not. The module
# takes the rest from the program that loads it (its logger, main thread, page bridge), so it
# links none of the program's static libraries and every program that loads it exports its own
# symbols. The asset server is the one exception: stateless, and otherwise left out of the
# program by the linker, it is built into both.
pkg_check_modules(WEBVIEW_DEPS REQUIRED IMPORTED_TARGET webkit2gtk-4.1 libbrotlidec)

file(GLOB webview_sources CONFIGURE_DEPENDS src/platform/linux/webkit/*.cpp)
add_library(quillmere-webview MODULE ${webview_sources} src/platform/linux/gtk/asset_server.cpp)
set_target_properties(quillmere-webview PROPERTIES PREFIX "")
target_compile_options(quillmere-webview PRIVATE ${our_warnings})
target_include_directories(quillmere-webview PRIVATE src)
target_compile_definitions(quillmere-webview PRIVATE QUILLMERE_VERSION="${PROJECT_VERSION}")
target_link_libraries(quillmere-webview PRIVATE PkgConfig::WEBVIEW_DEPS nlohmann_json::nlohmann_json spdlog::spdlog)

# A program that opens windows: it exports what the module takes from it, and the module is built
# with it.
function(quillmere_hosts_web_views target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(${target} quillmere-webview)
endfunction()
