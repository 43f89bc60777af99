#pragma once
// The HTTP client on libcurl's multi interface, so that a stop request wakes the transfer and
// the call returns at once instead of at the next time-out.

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/http.hpp"

namespace quillmere {

struct CurlHttpOptions {
  // Trust only this CA bundle instead of the system store (tests bring their own CA).
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

class CurlHttp final : public Http {
 public:
  explicit CurlHttp(CurlHttpOptions options = {});

  HttpResult send(const HttpRequest& request, std::stop_token stop = {}) override;

 private:
  CurlHttpOptions options_;
};

}  // namespace quillmere
