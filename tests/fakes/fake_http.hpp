#pragma once
// A scripted Http: answers requests from a queue of replies in order and records every request.
// A `hang` reply blocks until the caller's stop token fires, for abort paths.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http.hpp"

namespace quillmere {

class FakeHttp final : public Http {
 public:
  struct Hang {};
  using Reply = std::variant<HttpResponse, HttpError, Hang>;

  void push(Reply reply);
  void push_response(int status, std::string body);
  void push_error(HttpErrorKind kind, std::string message);

  HttpResult send(const HttpRequest& request, std::stop_token stop = {}) override;

  void warm_up(const std::string& url) override;

  std::vector<HttpRequest> requests() const;
  // The URLs of the warm-ups asked for, in order.
  std::vector<std::string> warmed_up() const;
  // Blocks until `count` requests have arrived (for tests where another thread sends).
  void wait_for_requests(std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any arrived_;
  std::deque<Reply> replies_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> warmed_up_;
};

// The text of a form field of a recorded request, or none when it has no such text field.
std::optional<std::string> form_text(const HttpRequest& request, std::string_view name);
// A file field of a recorded request, or null.
const HttpFileField* form_file(const HttpRequest& request, std::string_view name);

}  // namespace quillmere
