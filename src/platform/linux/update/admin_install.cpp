#include "platform/linux/update/admin_install.hpp"

#include <glib.h>
#include <sys/wait.h>

#include "platform/linux/glib/glib_error.hpp"

namespace quillmere {
namespace {

// A fixed script: the paths come as its arguments, never inside its text: the staging directory,
// pairs of staged name and target, "--", the files to remove. Each file is copied beside its
// target first, so the rename over the installed one stays on one file system.
constexpr const char* move_script = R"sh(set -e
PATH=/usr/sbin:/usr/bin:/sbin:/bin
staging=$1
shift
while [ "$1" != "--" ]; do
  mkdir -p "$(dirname "$2")"
  install -m 0755 "$staging/$1" "$2.update"
  mv -f "$2.update" "$2"
  shift 2
done
shift
rm -f -- "$@")sh";

// pkexec's own statuses: the dialog was dismissed, or the user was not authorised.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorised = 127;

}  // namespace

std::expected<void, std::string> install_with_admin_rights(const std::filesystem::path& staging,
                                                           const std::vector<StagedFile>& files,
                                                           const std::vector<std::filesystem::path>& retired,
                                                           const std::filesystem::path& closed) {
  const std::string dir = closed.string();
  gchar* pkexec = g_find_program_in_path("pkexec");
  if (pkexec == nullptr) {
    return std::unexpected("cannot write to " + dir +
                           ", and pkexec is not there to ask for administrator rights: this update must come from "
                           "the package that installed Quillmere");
  }
  std::vector<std::string> args{pkexec, "/bin/sh", "-c", move_script, "sh", staging.string()};
  g_free(pkexec);
  for (const auto& file : files) {
    args.push_back(file.name);
    args.push_back(file.target.string());
  }
  args.emplace_back("--");
  for (const auto& path : retired) args.push_back(path.string());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &errors,
                    &status, &error)) {
    return std::unexpected("cannot start pkexec: " + take_error_message(error));
  }
  std::string error_text = errors != nullptr ? errors : "";
  g_free(errors);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && (WEXITSTATUS(status) == pkexec_dismissed || WEXITSTATUS(status) == pkexec_not_authorised))
    return std::unexpected("administrator rights to install the update into " + dir + " were not given");
  return std::unexpected("the update could not be moved into " + dir + ": " + error_text);
}

}  // namespace quillmere
