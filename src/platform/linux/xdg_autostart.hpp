#pragma once
// Start at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/quillmere.desktop
// ($HOME/.config when XDG_CONFIG_HOME is not set).

#include <filesystem>
#include <string>

#include "platform/autostart.hpp"

namespace quillmere {

class XdgAutostart final : public Autostart {
 public:
  // `program` is what the entry starts.
  explicit XdgAutostart(std::filesystem::path program);

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() const override;

 private:
  const std::filesystem::path program_;
};

// The Exec value that starts `program` with no arguments: quoted as one argument, then escaped
// as a desktop entry string. Fails for a path that is not UTF-8 or holds a control character.
std::expected<std::string, std::string> desktop_entry_exec(const std::filesystem::path& program);

}  // namespace quillmere
