/*
 * Finds the web-view shared module among fixed candidate paths and loads it with dlopen. It checks
 * that the module's exported version string equals this program's before resolving and calling the
 * entry function, then returns the WebViews it makes. A missing file, a failed load or a mismatch
 * yields error text, and the module is unloaded on mismatch. On success the handle is never
 * closed.
 */
#include "platform/linux/gtk/web_views_loader.hpp"

#include <dlfcn.h>

#include <cstring>
#include <system_error>

namespace quillmere {

namespace {

// dlerror returns null when no error has been recorded, so a fixed text is used instead.
std::string dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

// Example: the program /opt/q/bin/quillmere gives /opt/q/lib/quillmere/quillmere-webview.so first,
// then /opt/q/bin/quillmere-webview.so.
std::array<std::filesystem::path, 2> web_views_module_places(const std::filesystem::path& program) {
  const auto dir = program.parent_path();
  return {dir.parent_path() / "lib" / "quillmere" / web_views_module_name, dir / web_views_module_name};
}

std::expected<std::unique_ptr<WebViews>, std::string> load_web_views(std::span<const std::filesystem::path> places,
                                                                     const WebViewsSetup& setup) {
  const std::filesystem::path* found = nullptr;
  std::string looked;
  for (const auto& place : places) {
    // An error from is_regular_file, such as denied permission, counts as "not there".
    std::error_code ignored;
    if (std::filesystem::is_regular_file(place, ignored)) {
      found = &place;
      break;
    }
    // Collects the places already tried, so the failure message lists each one checked.
    looked += (looked.empty() ? "" : ", ") + place.string();
  }
  if (found == nullptr) {
    return std::unexpected("the web view module " + std::string(web_views_module_name) +
                           " is not installed (looked for " + looked + ")");
  }
  // Bound at once, so a module that does not fit this program fails here and not in a window.
  void* module = dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::unexpected("cannot load the web view module: " + dl_error());
  // Closes the handle before reporting, so a rejected module does not stay mapped.
  auto refuse = [&](std::string why) {
    dlclose(module);
    return std::unexpected(found->string() + " " + why);
  };
  const auto* version = static_cast<const char*>(dlsym(module, web_views_version_symbol));
  if (version == nullptr) return refuse("is not a web view module of Quillmere");
  // The version is compared before the entry symbol is resolved, so the entry of a module from
  // another version is never called.
  if (std::strcmp(version, QUILLMERE_VERSION) != 0) {
    return refuse("is of version " + std::string(version) + ", the program of version " QUILLMERE_VERSION);
  }
  auto create = reinterpret_cast<CreateWebViews>(dlsym(module, web_views_entry_symbol));
  if (create == nullptr) return refuse("is not a web view module of Quillmere");
  // The handle stays open, because the returned WebViews runs code that lives in the module.
  return create(setup);
}

}  // namespace quillmere
