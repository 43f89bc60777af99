#include "body_framing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace quillmere::backend {

namespace {

bool carries_a_body(const httplib::Request& req) {
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
}

// Every Content-Length the head gives, which must agree; none when a value is not a number.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  std::optional<std::uint64_t> length;
  for (std::size_t i = 0; i < req.get_header_value_count("Content-Length"); ++i) {
    const auto text = req.get_header_value("Content-Length", i);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (length && *length != value) return std::nullopt;
    length = value;
  }
  return length;
}

bool is_identity(std::string_view encoding) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::ranges::equal(encoding, std::string_view("identity"), {}, lower);
}

}  // namespace

std::optional<int> body_refusal(const httplib::Request& req, std::uint64_t max_bytes) {
  if (req.has_header("Transfer-Encoding")) return 411;
  for (std::size_t i = 0; i < req.get_header_value_count("Content-Encoding"); ++i) {
    if (!is_identity(req.get_header_value("Content-Encoding", i))) return 415;
  }
  if (!req.has_header("Content-Length")) return carries_a_body(req) ? std::optional(411) : std::nullopt;
  auto length = content_length(req);
  if (!length) return 400;
  if (*length > max_bytes) return 413;
  return std::nullopt;
}

std::uint64_t declared_length(const httplib::Request& req) { return content_length(req).value_or(0); }

}  // namespace quillmere::backend
