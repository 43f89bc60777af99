#pragma once
// A clipboard in memory that can hold several kinds at once (as a real one holding both a file
// list and its text), and can be made unreachable or to fail its reads or writes.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace quillmere {

class FakeClipboard final : public Clipboard {
 public:
  struct Content {
    std::optional<std::string> text;
    std::optional<RgbaImage> image;
    std::optional<std::vector<std::filesystem::path>> files;
    friend bool operator==(const Content&, const Content&) = default;
  };

  std::expected<void, std::string> open() override;
  std::expected<std::string, std::string> get_text() override;
  std::expected<RgbaImage, std::string> get_image() override;
  std::expected<std::vector<std::filesystem::path>, std::string> get_files() override;
  std::expected<void, std::string> set_text(std::string_view text) override;
  std::expected<void, std::string> set_image(const RgbaImage& image) override;
  std::expected<void, std::string> set_files(std::span<const std::filesystem::path> paths) override;

  // What another application put there.
  void put(Content content);
  Content content() const;
  int writes() const;

  // Each failure stays until it is set to none.
  void fail_open(std::optional<std::string> reason);
  void fail_reads(std::optional<std::string> reason);
  void fail_writes(std::optional<std::string> reason);

 private:
  template <class T>
  std::expected<T, std::string> read(const std::optional<T> Content::*kind, const char* missing) const;
  std::expected<void, std::string> write(Content content);

  mutable std::mutex mutex_;
  Content content_;
  int writes_ = 0;
  std::optional<std::string> open_failure_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
};

}  // namespace quillmere
