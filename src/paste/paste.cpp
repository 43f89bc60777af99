#include "paste/paste.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "paste/paste_scripts.hpp"
#include "platform/clipboard.hpp"
#include "platform/script_runner.hpp"
#include "util/unicode_trim.hpp"

namespace quillmere::paste {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view own_process_name = "quillmere";
constexpr const char* automation_refused =
    "Text copied to clipboard. Paste manually with Cmd+V. To enable auto-paste, allow Quillmere to control "
    "System Events in System Settings → Privacy & Security → Automation.";

bool is_own_process(std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return name.size() == own_process_name.size() &&
         std::equal(name.begin(), name.end(), own_process_name.begin(), [&](char a, char b) { return lower(a) == b; });
}

bool refused_by_automation(std::string_view stderr_text) {
  return stderr_text.find("1002") != std::string_view::npos ||
         stderr_text.find("не разрешен") != std::string_view::npos ||
         stderr_text.find("not permitted") != std::string_view::npos;
}

void activate(ScriptRunner& scripts, std::string_view app_name) {
  const auto ran = scripts.run(activate_script(app_name));
  // Activation is best effort: the keystroke goes to whatever is frontmost.
  if (ran && !ran->succeeded()) {
    spdlog::warn("app activation failed (non-fatal): {}", trim_unicode_whitespace(ran->stderr_text));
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
  const auto ran = app.scripts().run(frontmost_app_script);
  if (!ran) return std::unexpected("osascript failed: " + ran.error());
  if (!ran->succeeded()) return std::unexpected("osascript error: " + ran->stderr_text);
  const auto name = trim_unicode_whitespace(ran->stdout_text);
  if (name.empty()) return std::unexpected("No frontmost application found");
  return std::string(name);
}

std::expected<void, std::string> paste_to_active_app(const AppHandle& app, std::string_view app_name) {
  auto& scripts = app.scripts();
  const auto name = trim_unicode_whitespace(app_name);
  if (!name.empty() && !is_own_process(name)) activate(scripts, name);
  std::this_thread::sleep_for(220ms);

  const auto first = scripts.run(paste_script);
  if (!first) return std::unexpected("osascript paste failed: " + first.error());
  if (first->succeeded()) return {};

  std::this_thread::sleep_for(80ms);
  const auto retry = scripts.run(paste_script);
  if (!retry) return std::unexpected("osascript paste retry failed: " + retry.error());
  if (retry->succeeded()) return {};

  const auto stderr_text = trim_unicode_whitespace(retry->stderr_text);
  if (refused_by_automation(stderr_text)) {
    spdlog::warn("paste blocked by Automation permission — text is in clipboard");
    return std::unexpected(automation_refused);
  }
  return std::unexpected("Paste failed: " + std::string(stderr_text));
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
