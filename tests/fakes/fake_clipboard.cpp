/*
 * Serves the Clipboard calls from one Content record under a mutex. Each get_ goes through read(),
 * which picks the requested kind by member pointer. Each set_ goes through write(), which replaces
 * the whole record, so setting text drops any image or file list held before. put() changes the
 * content without counting a write or checking any failure.
 */
#include "fakes/fake_clipboard.hpp"

namespace quillmere {

std::expected<void, std::string> FakeClipboard::open() {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  return {};
}

template <class T>
std::expected<T, std::string> FakeClipboard::read(const std::optional<T> Content::*kind, const char* missing) const {
  std::lock_guard lock(mutex_);
  // An open failure takes precedence over a read failure, and both take precedence over a missing
  // kind.
  if (open_failure_) return std::unexpected(*open_failure_);
  if (read_failure_) return std::unexpected(*read_failure_);
  if (!(content_.*kind)) return std::unexpected(missing);
  return *(content_.*kind);
}

std::expected<void, std::string> FakeClipboard::write(Content content) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  if (write_failure_) return std::unexpected(*write_failure_);
  content_ = std::move(content);
  // Only writes made through the Clipboard interface are counted here.
  ++writes_;
  return {};
}

std::expected<std::string, std::string> FakeClipboard::get_text() {
  return read(&Content::text, "the clipboard holds no text");
}

std::expected<RgbaImage, std::string> FakeClipboard::get_image() {
  return read(&Content::image, "the clipboard holds no image");
}

std::expected<std::vector<std::filesystem::path>, std::string> FakeClipboard::get_files() {
  return read(&Content::files, "the clipboard holds no file list");
}

std::expected<void, std::string> FakeClipboard::set_text(std::string_view text) {
  Content content;
  content.text = std::string(text);
  return write(std::move(content));
}

std::expected<void, std::string> FakeClipboard::set_image(const RgbaImage& image) {
  Content content;
  content.image = image;
  return write(std::move(content));
}

std::expected<void, std::string> FakeClipboard::set_files(std::span<const std::filesystem::path> paths) {
  Content content;
  // An empty span still sets the file list, so get_files then returns an empty list rather than
  // the missing error.
  content.files.emplace(paths.begin(), paths.end());
  return write(std::move(content));
}

void FakeClipboard::put(Content content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
}

FakeClipboard::Content FakeClipboard::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

int FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void FakeClipboard::fail_open(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(reason);
}

void FakeClipboard::fail_reads(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(reason);
}

void FakeClipboard::fail_writes(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(reason);
}

}  // namespace quillmere
