/*
 * Turns a directory of JSON files into cached Store objects. store() parses a file once, then
 * binds two closures to its path: a writer that dumps the object with two-space indents and
 * replaces the file through a ".tmp" sibling, and a keeper that copies the current file to a fresh
 * ".broken-" name. Store::save runs the keeper, when a copy was asked for, before the writer.
 * stores_ holds each Store until the service is destroyed.
 */
#include "platform/common/file_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace quillmere {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close (a delayed write error) is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// A missing file is an empty store; anything else that cannot be read as a JSON object is an error.
std::expected<nlohmann::json, std::string> read_store_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only ENOENT counts as an empty store; any other open failure, such as EACCES, is an error
    // that makes the caller move the file aside.
    if (errno == ENOENT) return nlohmann::json::object();
    return std::unexpected(fmt::format("Cannot read {}: {}", file.string(), errno_text(errno)));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Cannot read {}: {}", file.string(), errno_text(errno)));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // Only the position: the parser's own message quotes the file's content, which may be a key.
    return std::unexpected(fmt::format("{} is not valid JSON (error at byte {})", file.string(), e.byte));
  } catch (const nlohmann::json::exception& e) {
    // A number too large to hold, for one.
    return std::unexpected(fmt::format("{} holds a value that cannot be read (error {})", file.string(), e.id));
  }
  // Valid JSON that is not an object, such as [] or 42, is refused too, because a store's keys
  // need an object.
  if (!object.is_object()) return std::unexpected(fmt::format("{} does not hold a JSON object", file.string()));
  return object;
}

// "settings.json.broken-20260102T030405Z", then "-2", "-3", ... when that name is taken: a copy
// set aside is never replaced.
std::filesystem::path aside_name(const std::filesystem::path& file, int attempt) {
  // The stamp is read on each call, so attempts made within one second share it and differ only in
  // the number suffix.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  auto name = std::filesystem::path(file).concat(".broken-").concat(stamp);
  if (attempt > 0) name.concat(fmt::format("-{}", attempt + 1));
  return name;
}

enum class Aside { move, copy };

// Moves or copies `file` to a fresh name beside it; the name it got, or why it could not.
std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& file, Aside how) {
  // Tries at most 100 names; a name that already exists moves on to the next attempt, and any
  // other error ends the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto target = aside_name(file, attempt);
    if (how == Aside::move) {
      // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing a target that is
      // already there, so checking and moving are one step that cannot race.
      if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
      if (errno != EEXIST) return std::unexpected(errno_text(errno));
    } else {
      std::error_code ec;
      // With copy_options::none, copy_file reports file_exists when the target is there, and that
      // is what sends the loop to the next name.
      if (std::filesystem::copy_file(file, target, std::filesystem::copy_options::none, ec)) return target;
      if (ec != std::errc::file_exists) return std::unexpected(ec.message());
    }
  }
  return std::unexpected(std::string("too many copies set aside already"));
}

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view text) {
  const auto directory = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return std::unexpected(ec.message());

  const auto temporary = std::filesystem::path(file).concat(".tmp");
  // O_TRUNC clears a temporary left by an earlier failed save, and O_NOFOLLOW refuses a symlink at
  // that name. The mode 0600 is used when the file is created, and the rename carries it to the
  // saved file.
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  auto written = write_all(fd.get(), text);
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(errno_text(errno));
  if (written && fd.close() != 0) written = std::unexpected(errno_text(errno));
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
    written = std::unexpected(errno_text(errno));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename itself lasts only once the directory is on disk.
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is reported even though the new file is already in place.
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view text) {
  auto result = replace_file(file, text);
  if (!result) {
    return std::unexpected(fmt::format("Failed to save {}: {}", file.string(), result.error()));
  }
  return result;
}

FileStoreService::FileStoreService(std::expected<std::filesystem::path, std::string> directory)
    : directory_(std::move(directory)) {}

// A directory that could not be resolved fails every call before the lock is taken. Otherwise the
// lock covers the lookup, the read and the insert, so two threads opening one name get the same
// Store.
std::expected<std::shared_ptr<Store>, std::string> FileStoreService::store(std::string_view file_name) {
  if (!directory_) return std::unexpected(directory_.error());
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(file_name); it != stores_.end()) return it->second;

  auto file = *directory_ / file_name;
  // dump throws type_error for a string that is not valid UTF-8, so the writer turns that into an
  // error instead of letting it escape save().
  Store::Writer writer = [file](const nlohmann::json& content) -> std::expected<void, std::string> {
    std::string text;
    try {
      text = content.dump(2);
    } catch (const nlohmann::json::type_error& e) {
      return std::unexpected(fmt::format("Failed to save {}: {}", file.string(), e.what()));
    }
    return write_file_atomically(file, text);
  };
  // A missing file reads as an empty object and skips the block below, so only a file that exists
  // but cannot be read is moved aside.
  auto object = read_store_file(file);
  if (!object) {
    // The user's bytes are kept aside, never written over, and the store starts empty.
    if (auto aside = set_aside(file, Aside::move)) {
      spdlog::warn("{}; it was moved to {} and the store starts empty", object.error(), aside->string());
    } else {
      auto reason = fmt::format("{} and could not be moved aside ({}); the store is kept in memory only",
                                object.error(), aside.error());
      spdlog::warn("{}", reason);
      // Replaces the writer so a later save cannot write over the file that could neither be read
      // nor moved.
      writer = [reason](const nlohmann::json&) -> std::expected<void, std::string> {
        return std::unexpected("Not saved: " + reason);
      };
    }
    object = nlohmann::json::object();
  }
  // A file that does not exist yet has nothing to keep, so the keeper succeeds without copying.
  auto keeper = [file]() -> std::expected<void, std::string> {
    if (!std::filesystem::exists(file)) return {};
    auto aside = set_aside(file, Aside::copy);
    if (!aside) return std::unexpected(fmt::format("Failed to keep a copy of {}: {}", file.string(), aside.error()));
    spdlog::warn("kept a copy of {} as {} before replacing it", file.string(), aside->string());
    return {};
  };
  auto opened = std::make_shared<Store>(std::move(*object), std::move(writer), std::move(keeper));
  stores_.emplace(std::string(file_name), opened);
  return opened;
}

// Copies the map under the lock and saves outside it, so store() is not blocked while files are
// written; each Store serializes its own saves.
void FileStoreService::save_all() {
  std::map<std::string, std::shared_ptr<Store>, std::less<>> opened;
  {
    std::lock_guard lock(mutex_);
    opened = stores_;
  }
  for (const auto& [name, store] : opened) {
    if (auto saved = store->save(); !saved) spdlog::error("failed to save {}: {}", name, saved.error());
  }
}

}  // namespace quillmere
