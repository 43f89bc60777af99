#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "util/http_status.hpp"

namespace quillmere {
namespace {

TEST(HttpStatusText, NumberAndStandardReasonPhrase) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {422, "422 Unprocessable Entity"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.status), c.text);
  EXPECT_EQ(http_reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(http_reason_phrase(999), "");
}

}  // namespace
}  // namespace quillmere
