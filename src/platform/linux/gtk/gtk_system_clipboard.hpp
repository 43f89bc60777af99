#pragma once
// The CLIPBOARD selection through GTK. Every call runs on the thread that runs the GTK main loop
// of `context`: directly when the caller is that thread (so the main thread never waits for
// itself), otherwise posted with g_main_context_invoke and awaited. Reads wait for the owning
// application's answer. Files travel as text/uri-list and x-special/gnome-copied-files.

#include <glib.h>

#include "platform/clipboard.hpp"

namespace quillmere {

class GtkSystemClipboard final : public Clipboard {
 public:
  // `context`: the main context that GTK runs on; the global default one when null.
  explicit GtkSystemClipboard(GMainContext* context = nullptr);
  ~GtkSystemClipboard() override;
  GtkSystemClipboard(const GtkSystemClipboard&) = delete;
  GtkSystemClipboard& operator=(const GtkSystemClipboard&) = delete;

  std::expected<void, std::string> open() override;
  std::expected<std::string, std::string> get_text() override;
  std::expected<RgbaImage, std::string> get_image() override;
  std::expected<std::vector<std::filesystem::path>, std::string> get_files() override;
  std::expected<void, std::string> set_text(std::string_view text) override;
  std::expected<void, std::string> set_image(const RgbaImage& image) override;
  std::expected<void, std::string> set_files(std::span<const std::filesystem::path> paths) override;

 private:
  template <class Job>
  auto on_main_thread(Job job) -> decltype(job());

  GMainContext* context_;
};

}  // namespace quillmere
