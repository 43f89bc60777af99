#include "paste/paste.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "util/unicode_trim.hpp"

namespace quillmere::paste {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view own_process_name = "quillmere";
constexpr std::string_view manual_paste = "Text copied to clipboard. Paste manually with Ctrl+V. ";

bool is_own_process(std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return name.size() == own_process_name.size() &&
         std::equal(name.begin(), name.end(), own_process_name.begin(), [&](char a, char b) { return lower(a) == b; });
}

void activate(Desktop& desktop, std::string_view app_name) {
  // Activation is best effort: the keystroke goes to whatever is frontmost.
  if (const auto done = desktop.activate_app(app_name); !done)
    spdlog::warn("app activation failed (non-fatal): {}", done.error().message);
}

// Until `app_name` is frontmost, so that the keystroke reaches it, within the time a window
// manager is given to switch; the whole time when no name is known or the desktop cannot tell.
void wait_until_frontmost(Desktop& desktop, std::string_view app_name) {
  constexpr auto switch_limit = 220ms;
  constexpr auto poll_interval = 10ms;
  const auto deadline = std::chrono::steady_clock::now() + switch_limit;
  for (;;) {
    if (!app_name.empty()) {
      const auto frontmost = desktop.frontmost_app_name();
      if (frontmost && trim_unicode_whitespace(*frontmost) == app_name) return;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= 0ms) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, poll_interval));
  }
}

std::string with_unix_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::expected<void, std::string> set_clipboard(const AppHandle& app, std::string_view text) {
  auto& clipboard = app.clipboard();
  if (auto opened = clipboard.open(); !opened) return std::unexpected("Clipboard error: " + opened.error());
  if (auto written = clipboard.set_text(text); !written)
    return std::unexpected("Failed to set clipboard: " + written.error());
  return {};
}

std::expected<std::string, std::string> get_active_app_name(const AppHandle& app) {
  const auto name = app.desktop().frontmost_app_name();
  if (!name) return std::unexpected("Frontmost application unknown: " + name.error().message);
  const auto trimmed = trim_unicode_whitespace(*name);
  if (trimmed.empty()) return std::unexpected("No frontmost application found");
  return std::string(trimmed);
}

std::expected<void, std::string> paste_to_active_app(const AppHandle& app, std::string_view app_name) {
  auto& desktop = app.desktop();
  const auto name = trim_unicode_whitespace(app_name);
  if (!name.empty() && !is_own_process(name)) activate(desktop, name);
  wait_until_frontmost(desktop, name);

  auto sent = desktop.send_paste_keystroke();
  // A session without the means will not gain them in 80 ms.
  if (!sent && sent.error().kind != DesktopError::Kind::unavailable) {
    std::this_thread::sleep_for(80ms);
    sent = desktop.send_paste_keystroke();
  }
  if (sent) return {};
  const auto& error = sent.error();
  if (error.kind == DesktopError::Kind::failed) return std::unexpected("Paste failed: " + error.message);
  // No keystroke can reach the target: the text stays on the clipboard for the user to paste.
  spdlog::warn("auto-paste not possible — text is in clipboard: {}", error.message);
  return std::unexpected(std::string(manual_paste) + error.message);
}

bool clipboard_still_ours(const AppHandle& app, std::string_view expected) {
  auto& clipboard = app.clipboard();
  if (!clipboard.open()) return false;
  const auto text = clipboard.get_text();
  return text && with_unix_line_ends(*text) == with_unix_line_ends(expected);
}

ClipboardSnapshot capture_clipboard_snapshot(const AppHandle& app) {
  auto& clipboard = app.clipboard();
  if (auto opened = clipboard.open(); !opened) {
    spdlog::warn("clipboard snapshot: failed to open: {}", opened.error());
    return {};
  }
  if (auto files = clipboard.get_files(); files && !files->empty()) {
    spdlog::debug("clipboard snapshot: file list ({} items)", files->size());
    ClipboardSnapshot::Files saved;
    for (const auto& path : *files) saved.paths.push_back(path.string());
    return {std::move(saved)};
  }
  if (auto image = clipboard.get_image()) {
    spdlog::debug("clipboard snapshot: image ({}x{})", image->width, image->height);
    return {ClipboardSnapshot::Image{image->width, image->height, std::move(image->pixels)}};
  }
  if (auto text = clipboard.get_text(); text && !text->empty()) {
    spdlog::debug("clipboard snapshot: text ({} chars)", text->size());
    return {ClipboardSnapshot::Text{std::move(*text)}};
  }
  spdlog::debug("clipboard snapshot: unsupported or empty");
  return {};
}

std::expected<void, std::string> restore_clipboard_snapshot(const AppHandle& app, ClipboardSnapshot snapshot) {
  auto& clipboard = app.clipboard();
  if (auto opened = clipboard.open(); !opened) return std::unexpected("Clipboard error: " + opened.error());
  return std::visit(
      [&](auto& saved) -> std::expected<void, std::string> {
        using Kind = std::decay_t<decltype(saved)>;
        if constexpr (std::is_same_v<Kind, ClipboardSnapshot::Files>) {
          const std::vector<std::filesystem::path> paths(saved.paths.begin(), saved.paths.end());
          if (auto written = clipboard.set_files(paths); !written) {
            return std::unexpected("Failed to restore file list: " + written.error());
          }
        } else if constexpr (std::is_same_v<Kind, ClipboardSnapshot::Image>) {
          if (auto written = clipboard.set_image({saved.width, saved.height, std::move(saved.bytes)}); !written) {
            return std::unexpected("Failed to restore image: " + written.error());
          }
        } else if constexpr (std::is_same_v<Kind, ClipboardSnapshot::Text>) {
          if (auto written = clipboard.set_text(saved.text); !written) {
            return std::unexpected("Failed to restore text: " + written.error());
          }
        }
        return {};
      },
      snapshot.content);
}

}  // namespace quillmere::paste
