#pragma once
// Desktop notifications. Posting is fire and forget; a click on a notification (its default
// action) reaches the click handler with the category the notification was posted with.

#include <expected>
#include <functional>
#include <string>

namespace quillmere {

class Notifier {
 public:
  using ClickHandler = std::function<void(const std::string& category)>;
  using PermissionAnswer = std::function<void(bool granted)>;

  virtual ~Notifier() = default;

  // Whether the program has the identity that notifications need.
  virtual bool has_bundle() const = 0;
  // Asks for permission to notify and returns at once; `answer` runs later, on any thread.
  virtual void request_permission(PermissionAnswer answer) = 0;
  // Posts one notification at once; an empty category posts it without one.
  virtual std::expected<void, std::string> post(const std::string& title, const std::string& body,
                                                const std::string& category) = 0;
  // Runs on the main thread.
  virtual void set_click_handler(ClickHandler handler) = 0;
  virtual bool has_click_handler() const = 0;
};

}  // namespace quillmere
