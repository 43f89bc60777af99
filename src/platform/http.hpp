#pragma once
// The HTTP client: one blocking call per request, with TLS, a total time limit and an abort
// through a stop token. Failures say what kind they are, so callers can word their own texts
// for "could not connect" and "timed out".

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere {

enum class HttpMethod { get, post };

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpQuery = std::vector<std::pair<std::string, std::string>>;

struct HttpTextField {
  std::string name;
  std::string value;
};

struct HttpFileField {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string bytes;
};

using HttpFormField = std::variant<HttpTextField, HttpFileField>;
// A multipart form; the fields go out in this order. The client picks the boundary.
using HttpForm = std::vector<HttpFormField>;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url{};
  HttpHeaders headers{};
  // Appended to the URL's own query, each name and value percent-encoded.
  HttpQuery query{};
  std::variant<std::monostate, nlohmann::json, HttpForm> body{};
  // Replaces the client's total time limit (connection to the end of the body) for this request.
  std::optional<std::chrono::milliseconds> timeout{};
};

struct HttpResponse {
  int status = 0;
  std::string body{};
};

enum class HttpErrorKind {
  connect,  // no connection: refused, unreachable or the host name did not resolve
  timeout,  // the total time limit passed
  aborted,  // the caller's stop token was triggered
  other,    // anything else, TLS failures included
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message{};
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class Http {
 public:
  virtual ~Http() = default;

  // Blocks until the whole answer is in, the time limit passes or `stop` is requested; any
  // status the server sends is a response, not an error. Safe to call from several threads.
  virtual HttpResult send(const HttpRequest& request, std::stop_token stop = {}) = 0;
  // Readies ahead what a later request to `url` needs (a client may read its trust store or make
  // a TLS handshake here); best effort, so failures are left to that request to report.
  virtual void warm_up(const std::string& /*url*/) {}
};

}  // namespace quillmere
