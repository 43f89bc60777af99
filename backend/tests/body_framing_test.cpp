#include <optional>

#include <gtest/gtest.h>

#include "body_framing.hpp"

namespace quillmere::backend {
namespace {

TEST(BodyFraming, OnlyABodyOfADeclaredLengthWithinTheLimitSentAsItIsIsRead) {
  struct Case {
    const char* what;
    const char* method;
    httplib::Headers headers;
    std::optional<int> refusal;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"a length within the limit", "POST", {{"Content-Length", "1000"}}, std::nullopt, 1000},
      {"the limit itself", "POST", {{"Content-Length", "4096"}}, std::nullopt, 4096},
      {"one byte over", "POST", {{"Content-Length", "4097"}}, 413, 4097},
      {"beyond any integer", "POST", {{"Content-Length", "99999999999999999999999"}}, 400, 0},
      {"not a number", "POST", {{"Content-Length", "12abc"}}, 400, 0},
      {"a sign", "POST", {{"Content-Length", "+12"}}, 400, 0},
      {"empty", "POST", {{"Content-Length", ""}}, 400, 0},
      {"two that agree", "POST", {{"Content-Length", "10"}, {"Content-Length", "10"}}, std::nullopt, 10},
      {"two that differ", "POST", {{"Content-Length", "10"}, {"Content-Length", "5000"}}, 400, 0},
      {"no length", "POST", {}, 411, 0},
      {"chunked", "POST", {{"Transfer-Encoding", "chunked"}}, 411, 0},
      {"chunked with a length", "POST", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "10"}}, 411, 10},
      {"gzip", "POST", {{"Content-Encoding", "gzip"}, {"Content-Length", "10"}}, 415, 10},
      {"br", "POST", {{"Content-Encoding", "br"}, {"Content-Length", "10"}}, 415, 10},
      {"identity", "POST", {{"Content-Encoding", "Identity"}, {"Content-Length", "10"}}, std::nullopt, 10},
      {"identity, then gzip", "POST", {{"Content-Encoding", "identity"}, {"Content-Encoding", "gzip"}}, 415, 0},
      {"a GET without a body", "GET", {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.headers = c.headers;
    EXPECT_EQ(body_refusal(req, 4096), c.refusal) << c.what;
    EXPECT_EQ(declared_length(req), c.length) << c.what;
  }
}

}  // namespace
}  // namespace quillmere::backend
