#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_http.hpp"

namespace quillmere {
namespace {

TEST(FakeHttp, AnswersInScriptOrderAndRecordsRequests) {
  FakeHttp http;
  http.push_response(200, R"({"text":"hi"})");
  http.push_error(HttpErrorKind::timeout, "slow");
  HttpRequest request{
      .method = HttpMethod::post,
      .url = "https://backend/api/v1/asr/transcribe",
      .body = HttpForm{HttpFileField{"audio_file", "audio.wav", "audio/wav", "RIFF"}, HttpTextField{"language", "en"}}};
  auto first = http.send(request);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->body, R"({"text":"hi"})");
  EXPECT_EQ(http.send(request).error().kind, HttpErrorKind::timeout);
  EXPECT_EQ(http.send(request).error().message, "no scripted reply");

  auto seen = http.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(form_text(seen[0], "language"), "en");
  EXPECT_EQ(form_text(seen[0], "strict_language"), std::nullopt);
  ASSERT_NE(form_file(seen[0], "audio_file"), nullptr);
  EXPECT_EQ(form_file(seen[0], "audio_file")->bytes, "RIFF");
}

TEST(FakeHttp, HangEndsWithAbortWhenStopped) {
  FakeHttp http;
  http.push(FakeHttp::Hang{});
  std::stop_source stop;
  std::jthread stopper([&] {
    http.wait_for_requests(1);
    stop.request_stop();
  });
  auto result = http.send({.url = "https://backend/"}, stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpErrorKind::aborted);
}

}  // namespace
}  // namespace quillmere
