#include "releases.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

namespace quillmere::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view archive_suffix = ".tar.gz";
constexpr std::string_view signature_suffix = ".minisig";

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Platform names go into URLs and file names, so they are kept to a plain alphabet.
bool plain_platform(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::vector<ReleaseArchive> signed_archives(const fs::path& dir) {
  std::vector<ReleaseArchive> archives;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    auto name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.ends_with(archive_suffix)) continue;
    auto platform = name.substr(0, name.size() - archive_suffix.size());
    if (!plain_platform(platform)) {
      spdlog::warn("skipping {}: the platform name may hold only letters, digits, - and _", entry.path().string());
      continue;
    }
    auto signature = read_text(fs::path(entry.path()) += signature_suffix);
    if (!signature) {
      spdlog::warn("skipping {}: no readable {} signature beside it", entry.path().string(), signature_suffix);
      continue;
    }
    archives.push_back({std::move(platform), entry.path(), std::move(*signature)});
  }
  std::ranges::sort(archives, {}, &ReleaseArchive::platform);
  return archives;
}

std::optional<Release> read_release(const fs::path& dir) {
  auto version_text = dir.filename().string();
  auto version = parse_version(version_text);
  if (!version) {
    spdlog::warn("skipping {}: the directory name is not a version", dir.string());
    return std::nullopt;
  }
  auto info_text = read_text(dir / "release.json");
  auto info = nlohmann::json::parse(info_text.value_or(""), nullptr, false);
  if (!info.is_object() || !info.value("notes", nlohmann::json()).is_string() ||
      !info.value("pub_date", nlohmann::json()).is_string()) {
    spdlog::warn("skipping {}: release.json must be an object with the texts notes and pub_date", dir.string());
    return std::nullopt;
  }
  return Release{std::move(*version), std::move(version_text), info["notes"].get<std::string>(),
                 info["pub_date"].get<std::string>(), signed_archives(dir)};
}

}  // namespace

std::vector<Release> scan_releases(const fs::path& dir) {
  std::vector<Release> releases;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (!entry.is_directory()) continue;
    if (auto release = read_release(entry.path())) releases.push_back(std::move(*release));
  }
  if (error) spdlog::warn("cannot read the releases directory {}: {}", dir.string(), error.message());
  std::ranges::sort(releases, std::greater{}, &Release::version);
  return releases;
}

const Release* newest_after(std::span<const Release> releases, const Version& current, std::string_view platform) {
  const Release* newest = nullptr;
  for (const auto& release : releases) {
    bool carries = std::ranges::find(release.archives, platform, &ReleaseArchive::platform) != release.archives.end();
    if (carries && release.version > current && (!newest || release.version > newest->version)) newest = &release;
  }
  return newest;
}

std::string archive_file_name(const ReleaseArchive& archive) { return archive.platform + std::string(archive_suffix); }

const ReleaseArchive* find_archive(const Release& release, std::string_view file_name) {
  auto it = std::ranges::find_if(release.archives,
                                 [&](const ReleaseArchive& a) { return archive_file_name(a) == file_name; });
  return it != release.archives.end() ? &*it : nullptr;
}

nlohmann::json release_manifest(const Release& release, std::string_view public_url) {
  auto platforms = nlohmann::json::object();
  for (const auto& archive : release.archives) {
    platforms[archive.platform] = {
        {"url", std::string(public_url) + "/api/v1/update/download/" + release.version_text + "/" +
                    archive_file_name(archive)},
        {"signature", base64(archive.signature)},
    };
  }
  return {{"version", release.version_text},
          {"notes", release.notes},
          {"pub_date", release.pub_date},
          {"platforms", std::move(platforms)}};
}

nlohmann::json changelog(std::span<const Release> releases, const Version& current) {
  auto list = nlohmann::json::array();
  for (const auto& release : releases) {
    if (release.version > current) {
      list.push_back({{"version", release.version_text}, {"pub_date", release.pub_date}, {"notes", release.notes}});
    }
  }
  return {{"releases", std::move(list)}};
}

}  // namespace quillmere::backend
