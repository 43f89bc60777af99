#pragma once
// The update of a program installed where the user cannot write: the staged files are moved into
// place by pkexec, which asks for administrator rights.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere {

// A file of the unpacked update, by its name in the staging directory, and the installed file
// it replaces.
struct StagedFile {
  std::string name;
  std::filesystem::path target;
};

// Moves each file from `staging` over its target, each with one rename beside the target, then
// removes the `retired` files; `closed` is the directory the user cannot write, named in the errors. Fails without
// pkexec on the PATH, with a text that says the update must come from the package.
std::expected<void, std::string> install_with_admin_rights(const std::filesystem::path& staging,
                                                           const std::vector<StagedFile>& files,
                                                           const std::vector<std::filesystem::path>& retired,
                                                           const std::filesystem::path& closed);

}  // namespace quillmere
