/*
 * Forwards the platform's autostart enable and disable calls and prefixes any error with the
 * action that failed.
 */
#include "autostart/autostart.hpp"

#include "platform/autostart.hpp"

namespace quillmere::autostart {

std::expected<void, std::string> enable_autostart(const AppHandle& app) {
  auto enabled = app.autostart().enable();
  // The platform's own error text follows the prefix unchanged.
  if (!enabled) return std::unexpected("Failed to enable autostart: " + enabled.error());
  return {};
}

std::expected<void, std::string> disable_autostart(const AppHandle& app) {
  auto disabled = app.autostart().disable();
  if (!disabled) return std::unexpected("Failed to disable autostart: " + disabled.error());
  return {};
}

}  // namespace quillmere::autostart
