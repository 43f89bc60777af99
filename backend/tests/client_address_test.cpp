#include <gtest/gtest.h>

#include "client_address.hpp"

namespace quillmere::backend {
namespace {

TEST(ClientAddress, AddressesHaveOneSpelling) {
  struct Case {
    const char* text;
    std::optional<std::string> canonical;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},      {"::1", "::1"},         {"0:0:0:0:0:0:0:1", "::1"},
      {"::ffff:10.0.0.5", "10.0.0.5"}, {"FE80::1", "fe80::1"}, {"proxy.example", std::nullopt},
      {"10.0.0.5 ", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_address(c.text), c.canonical) << c.text;
}

TEST(ClientAddress, OnlyATrustedProxyNamesTheClient) {
  const ClientIdentity identity({"10.0.0.5", "::ffff:10.0.0.6"});
  struct Case {
    const char* what;
    std::string peer;
    httplib::Headers headers;
    std::string client;
  };
  const Case cases[] = {
      {"a direct client", "192.0.2.1", {}, "192.0.2.1"},
      {"a direct client naming a device", "192.0.2.1", {{"X-Device-Id", "device-1"}}, "192.0.2.1"},
      {"a direct client naming an address", "192.0.2.1", {{"X-Forwarded-For", "198.51.100.9"}}, "192.0.2.1"},
      {"the proxy, a device",
       "10.0.0.5",
       {{"X-Device-Id", "device-1"}, {"X-Forwarded-For", "198.51.100.9"}},
       "device device-1"},
      {"the proxy, an address", "10.0.0.5", {{"X-Forwarded-For", "198.51.100.9"}}, "198.51.100.9"},
      {"the proxy's address last, after the client's",
       "10.0.0.5",
       {{"X-Forwarded-For", "203.0.113.1, 203.0.113.2"}, {"X-Forwarded-For", "198.51.100.9"}},
       "198.51.100.9"},
      {"the last of a list", "10.0.0.5", {{"X-Forwarded-For", "203.0.113.1, 198.51.100.9"}}, "198.51.100.9"},
      {"a device id that is no id",
       "10.0.0.5",
       {{"X-Device-Id", "a b\r\nc"}, {"X-Forwarded-For", "198.51.100.9"}},
       "198.51.100.9"},
      {"a device id far too long", "10.0.0.5", {{"X-Device-Id", std::string(65, 'd')}}, "10.0.0.5"},
      {"no address forwarded", "10.0.0.5", {{"X-Forwarded-For", "unknown"}}, "10.0.0.5"},
      {"nothing forwarded", "10.0.0.5", {}, "10.0.0.5"},
      {"the other proxy, by its mapped address", "10.0.0.6", {{"X-Forwarded-For", "198.51.100.9"}}, "198.51.100.9"},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.remote_addr = c.peer;
    req.headers = c.headers;
    EXPECT_EQ(identity.client_of(req), c.client) << c.what;
  }
}

}  // namespace
}  // namespace quillmere::backend
