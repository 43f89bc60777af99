/*
 * Takes `-e SCRIPT` like osascript, accepts only the scripts known from paste_scripts.hpp, and
 * carries them out on an X11 desktop. For the frontmost query it prints the app name and a
 * newline; the paste and activation scripts print nothing. Any failure goes to standard error with
 * exit status 1.
 */
#include "platform/linux/x11/system_events_script.hpp"

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "paste/paste_scripts.hpp"
#include "platform/linux/x11/x11_desktop.hpp"

namespace quillmere {
namespace {

constexpr std::string_view program = "quillmere-osascript";

// What the script prints on success.
std::expected<std::string, std::string> carry_out(std::string_view script) {
  const auto app_name = activated_app_name(script);
  // Checked before the display is opened, so an unknown script fails without an X connection.
  if (script != frontmost_app_script && script != paste_script && !app_name)
    return std::unexpected("unsupported script (only the System Events scripts of Quillmere's paste are known): " +
                           std::string(script));
  auto desktop = X11Desktop::open();
  if (!desktop) return std::unexpected(desktop.error());
  if (script == frontmost_app_script) {
    auto name = (*desktop)->frontmost_app_name();
    if (!name) return std::unexpected(name.error());
    return *name + "\n";
  }
  // An activation script is recognised by the app name found in it; any other accepted script here
  // is the paste script.
  auto done = app_name ? (*desktop)->activate(*app_name) : (*desktop)->paste();
  if (!done) return std::unexpected(done.error());
  return std::string();
}

}  // namespace

int osascript_main(int argc, char** argv) {
  // Exactly two arguments after the program name are needed: `-e` and the script.
  if (argc != 3 || std::string_view(argv[1]) != "-e") {
    std::fprintf(stderr, "usage: %s -e SCRIPT\n", program.data());
    return 1;
  }
  auto printed = carry_out(argv[2]);
  if (!printed) {
    std::fprintf(stderr, "%s: %s\n", program.data(), printed.error().c_str());
    return 1;
  }
  std::fwrite(printed->data(), 1, printed->size(), stdout);
  return 0;
}

}  // namespace quillmere
