#pragma once
// The clipboard as a native Wayland program sees it, through wl-clipboard: the types offered, one
// type's bytes, and owning the clipboard with a file's bytes as one type.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"

namespace quillmere::test {

inline std::string wl_paste(const std::string& type) {
  auto result = run_command({"wl-paste", "--no-newline", "--type", type}, Stderr::discarded);
  return result.exit_code == 0 ? result.output : "<wl-paste failed>";
}

inline std::string wl_paste_types() { return run_command({"wl-paste", "--list-types"}, Stderr::discarded).output; }

// Owns the clipboard with `file` as `type` until it is destroyed (or another owner comes).
class WlCopyOwner {
 public:
  WlCopyOwner(const std::string& type, const std::filesystem::path& file)
      : process_({"sh", "-c", "exec wl-copy --foreground --type '" + type + "' < '" + file.string() + "'"}, true),
        type_(type),
        bytes_(read_file(file)) {}
  // Whether the clipboard gives its bytes yet (an earlier owner may have offered the same type).
  bool wait_until_owner() const {
    return eventually([&] { return wl_paste(type_) == bytes_; }, std::chrono::seconds(5));
  }

 private:
  ChildProcess process_;
  std::string type_;
  std::string bytes_;
};

}  // namespace quillmere::test
