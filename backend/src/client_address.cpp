#include "client_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quillmere::backend {

namespace {

std::string text_of(const in6_addr& address) {
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr v4{};
    std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, text, sizeof text);
  }
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &address, text, sizeof text);
}

std::string_view trimmed(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// What the program sends ("device-…"), kept short and plain since it names a client in the logs.
bool is_device_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

std::optional<std::string> canonical_address(std::string_view text) {
  std::string copy(text);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    char out[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) return text_of(v6);
  return std::nullopt;
}

std::string peer_address(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  if (peer.ss_family == AF_INET) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  }
  if (peer.ss_family == AF_INET6) return text_of(reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr);
  return {};
}

ClientIdentity::ClientIdentity(std::vector<std::string> trusted_proxies) {
  for (const auto& proxy : trusted_proxies) {
    if (auto address = canonical_address(proxy)) trusted_.push_back(*address);
  }
}

bool ClientIdentity::is_trusted_proxy(const std::string& address) const {
  return std::ranges::find(trusted_, address) != trusted_.end();
}

std::string ClientIdentity::client_of(const httplib::Request& req) const {
  auto peer = canonical_address(req.remote_addr).value_or(req.remote_addr);
  if (!is_trusted_proxy(peer)) return peer;
  if (auto device = req.get_header_value("X-Device-Id"); is_device_id(device)) return "device " + device;
  // The proxy adds its own header after any the client sent, and its address last in it.
  auto count = req.get_header_value_count("X-Forwarded-For");
  if (count == 0) return peer;
  const auto header = req.get_header_value("X-Forwarded-For", count - 1);
  std::string_view forwarded = header;
  auto last = forwarded.rfind(',');
  if (last != std::string_view::npos) forwarded.remove_prefix(last + 1);
  if (auto address = canonical_address(trimmed(forwarded))) return *address;
  return peer;
}

}  // namespace quillmere::backend
