#pragma once
// The HTTP client on libcurl's multi interface, so that a stop request wakes the transfer and
// the call returns at once instead of at the next time-out. The trust store is read once and
// shared by every connection (reading the system's bundle costs far more than the handshake), and
// TLS sessions are kept for resumption.

#include <chrono>
#include <filesystem>
#include <memory>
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
  // A TLS handshake with the host of `url`, which leaves the trust store read and a session to
  // resume; the connection itself is closed, as libcurl never reuses a connect-only one.
  void warm_up(const std::string& url) override;

  struct Shared;

 private:
  CurlHttpOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillmere
