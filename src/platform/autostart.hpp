#pragma once
// Starting the program at login. Errors carry the service's own text; callers add theirs.

#include <expected>
#include <string>

namespace quillmere {

class Autostart {
 public:
  virtual ~Autostart() = default;

  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() const = 0;
};

}  // namespace quillmere
