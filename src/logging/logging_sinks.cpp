#include "logging/logging_sinks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace quillmere::logging {
namespace {

// A lost line is all a failed write costs; logging never reports to its callers.
void write_whole(int fd, const spdlog::memory_buf_t& line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::chrono::sys_days utc_day(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::days>(time);
}

// Birth time where the file system records it, else the last change of content.
std::chrono::nanoseconds creation_time(const std::filesystem::path& file) {
  struct statx info {};
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
    return std::chrono::nanoseconds::max();
  }
  const auto& stamp = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
  return std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
}

}  // namespace

void StderrSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  write_whole(STDERR_FILENO, line);
}

std::expected<std::shared_ptr<DailyFileSink>, std::string> DailyFileSink::open(
    Settings settings, std::chrono::system_clock::time_point now) {
  std::shared_ptr<DailyFileSink> sink(new DailyFileSink(std::move(settings)));
  if (auto opened = sink->open_day(utc_day(now)); !opened) return std::unexpected(opened.error());
  return sink;
}

DailyFileSink::~DailyFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Should the new day's file fail to open, the old one goes on and the next line tries again.
  if (auto day = utc_day(msg.time); day != day_) (void)open_day(day);
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  write_whole(fd_, line);
}

std::expected<void, std::string> DailyFileSink::open_day(std::chrono::sys_days day) {
  prune();
  const std::chrono::year_month_day date(day);
  auto name = fmt::format("{}.{:04}-{:02}-{:02}.{}", settings_.prefix, static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), settings_.suffix);
  auto path = settings_.directory / name;
  // The lines hold what was dictated: only the user may read them, also in a file of an older
  // run made with the umask's mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = -1;
  }
  if (fd < 0) {
    return std::unexpected(fmt::format("{}: {}", path.string(), std::generic_category().message(errno)));
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day;
  return {};
}

void DailyFileSink::prune() {
  std::vector<std::pair<std::chrono::nanoseconds, std::filesystem::path>> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(settings_.directory, ec)) {
    const auto name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    if (!name.starts_with(settings_.prefix) || !name.ends_with(settings_.suffix)) continue;
    files.emplace_back(creation_time(entry.path()), entry.path());
  }
  if (files.size() < settings_.max_files) return;
  std::sort(files.begin(), files.end());
  const std::size_t excess = files.size() - (settings_.max_files - 1);
  for (std::size_t i = 0; i < excess; ++i) std::filesystem::remove(files[i].second, ec);
}

}  // namespace quillmere::logging
