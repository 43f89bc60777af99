#pragma once
// The updater for the linux-x86_64 build: checks the configured endpoint over the Http client,
// downloads the archive of a newer release, verifies its minisign signature with the configured
// key, whose trusted comment must name the offered release ("quillmere 0.3.0 linux-x86_64"), and
// renames the archive's program over the installed one.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/app_context.hpp"
#include "platform/http.hpp"
#include "platform/updater.hpp"

namespace quillmere {

struct LinuxUpdaterOptions {
  UpdaterPluginConfig config;
  std::string current_version;
  // The program to replace; by default the running one.
  std::optional<std::filesystem::path> install_path{};
  std::chrono::milliseconds download_timeout = std::chrono::minutes(5);
};

class LinuxUpdater final : public Updater {
 public:
  LinuxUpdater(std::shared_ptr<Http> http, LinuxUpdaterOptions options);

  std::expected<void, std::string> init() override;
  UpdateCheckResult check() override;
  std::expected<void, std::string> download_and_install(const UpdateRelease& release) override;

 private:
  std::shared_ptr<Http> http_;
  LinuxUpdaterOptions options_;
};

}  // namespace quillmere
