#include "platform/linux/update/linux_updater.hpp"

#include "platform/linux/restart.hpp"
#include "platform/linux/update/minisign.hpp"
#include "platform/linux/update/update_archive.hpp"
#include "updater/update_manifest.hpp"
#include "util/http_status.hpp"
#include "util/semver.hpp"

namespace quillmere {
namespace {

constexpr std::string_view target_os = "linux";
constexpr std::string_view target_arch = "x86_64";

// What the configuration gives, read and checked; made afresh on each call, so the updater
// holds no state that concurrent checks would share.
struct Settings {
  Version current;
  MinisignPublicKey key;
};

std::expected<Settings, std::string> read_settings(const LinuxUpdaterOptions& options) {
  if (options.config.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  auto current = parse_version(options.current_version);
  if (!current) {
    return std::unexpected("the running version \"" + options.current_version + "\" is not a semantic version");
  }
  auto key_text = decode_base64(options.config.pubkey);
  if (!key_text) return std::unexpected("the updater public key is invalid: " + key_text.error());
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected("the updater public key is invalid: " + key.error());
  return Settings{std::move(*current), *key};
}

bool success(int status) { return status >= 200 && status < 300; }

// What a release's signature must say it signed: without it, a backend that was taken over could
// offer an older signed archive, with the flaws since fixed, as the newer version.
std::string release_comment(const UpdateRelease& release) {
  return "quillmere " + release.version + " " + std::string(target_os) + "-" + std::string(target_arch);
}

}  // namespace

LinuxUpdater::LinuxUpdater(std::shared_ptr<Http> http, LinuxUpdaterOptions options)
    : http_(std::move(http)), options_(std::move(options)) {}

std::expected<void, std::string> LinuxUpdater::init() {
  auto settings = read_settings(options_);
  if (!settings) return std::unexpected(settings.error());
  return {};
}

UpdateCheckResult LinuxUpdater::check() {
  auto settings = read_settings(options_);
  if (!settings) return std::unexpected(UpdateCheckError{settings.error()});
  const UpdateTarget target{options_.current_version, std::string(target_os), std::string(target_arch)};
  // Endpoints are tried in order; the first that answers with 204 or a release decides.
  std::string last_error;
  for (const auto& endpoint : options_.config.endpoints) {
    auto response =
        http_->send({.url = fill_update_endpoint(endpoint, target), .headers = {{"Accept", "application/json"}}});
    if (!response) {
      last_error = response.error().message;
      continue;
    }
    if (response->status == 204) return std::nullopt;
    if (!success(response->status)) {
      last_error = "the update endpoint answered with status " + http_status_text(response->status);
      continue;
    }
    return parse_update_release(response->body, settings->current, target.platform());
  }
  return std::unexpected(UpdateCheckError{last_error});
}

std::expected<void, std::string> LinuxUpdater::download_and_install(const UpdateRelease& release) {
  auto settings = read_settings(options_);
  if (!settings) return std::unexpected(settings.error());
  auto signature = decode_base64(release.signature);
  if (!signature) return std::unexpected("the release's signature is " + signature.error());
  const auto install_path = options_.install_path.value_or(own_program_path());
  if (install_path.empty()) return std::unexpected(std::string("cannot tell where the running program is installed"));

  auto response = http_->send(
      {.url = release.url, .headers = {{"Accept", "application/octet-stream"}}, .timeout = options_.download_timeout});
  if (!response) return std::unexpected(response.error().message);
  if (!success(response->status)) {
    return std::unexpected("Download request failed with status: " + http_status_text(response->status));
  }
  auto trusted_comment = verify_minisign(settings->key, response->body, *signature);
  if (!trusted_comment) return std::unexpected("the update's signature does not verify: " + trusted_comment.error());
  if (const auto offered = release_comment(release); *trusted_comment != offered) {
    return std::unexpected("the update's signature is for \"" + *trusted_comment + "\", not for the offered \"" +
                           offered + "\"");
  }
  return install_program_from_archive(response->body, install_path);
}

}  // namespace quillmere
