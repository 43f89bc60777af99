#pragma once
// Who a connection or a request comes from. A connection is its peer's address; a request is its
// peer's, unless the peer is one of the proxies the service was told to trust: then it is the
// device the request names (X-Device-Id) or else the address the proxy saw (the last
// X-Forwarded-For). Those headers from anyone else are ignored, or a client could name itself
// anew with every request and get out of its limits.

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::backend {

// An IPv4 or IPv6 address in one spelling (an IPv4-mapped IPv6 address as IPv4); none when the
// text is no address.
std::optional<std::string> canonical_address(std::string_view text);

// The connected peer of a socket, as canonical_address spells it; empty when it has none.
std::string peer_address(int socket);

class ClientIdentity {
 public:
  explicit ClientIdentity(std::vector<std::string> trusted_proxies);

  bool is_trusted_proxy(const std::string& address) const;

  // The name of the client whose limits and turns the request counts against.
  std::string client_of(const httplib::Request& req) const;

 private:
  std::vector<std::string> trusted_;  // canonical
};

}  // namespace quillmere::backend
