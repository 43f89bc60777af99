// The backend request over the libcurl client: each way the backend can fail a dictation, as
// the user reads it. The client's limit is shortened here; the application's is 30 s.

#include <chrono>

#include <gtest/gtest.h>

#include "asr/backend_client.hpp"
#include "fakes/fake_app.hpp"
#include "platform/linux/curl_http.hpp"
#include "support/flow_support.hpp"
#include "support/silent_listener.hpp"
#include "support/stub_https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace quillmere::test {
namespace {

class BackendClient : public testing::Test {
 protected:
  void SetUp() override {
    app_.app->services.http = std::make_shared<CurlHttp>(CurlHttpOptions{test_certificates().ca_file, 500ms});
    write_tone_wav(wav_, 1.0, 1.0);
  }
  std::expected<std::string, std::string> transcribe(const std::string& base_url) {
    return asr::transcribe_via_backend(app_.handle, wav_, base_url, "en", false, "");
  }

  quillmere::test::TempDir dir_;
  FakeApp app_{dir_.path()};
  std::filesystem::path wav_ = dir_.path() / "speech.wav";
};

TEST_F(BackendClient, NobodyListening) {
  SilentListener refuses(false);
  EXPECT_EQ(transcribe(refuses.base_url() + "/").error(),
            "Cannot connect to backend at " + refuses.base_url() + "/. Is it running?");
}

TEST_F(BackendClient, ABackendThatStalls) {
  SilentListener stalls;
  EXPECT_EQ(transcribe(stalls.base_url()).error(), "Backend request timed out (30s)");
}

TEST_F(BackendClient, ARedirectToPlainHttpIsAFailureAndSendsNothing) {
  SilentListener plain;
  for (int status : {301, 302, 303, 307, 308}) {
    StubHttpsServer redirects(answer_all([&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", plain.plain_base_url() + "/api/v1/asr/transcribe");
    }));
    auto failure = transcribe(redirects.base_url()).error();
    EXPECT_TRUE(failure.starts_with("Backend request failed: ")) << status << ": " << failure;
    EXPECT_NE(failure.find("http"), std::string::npos) << status << ": " << failure;
  }
  auto sent_in_clear = plain.received();
  EXPECT_TRUE(sent_in_clear.empty()) << "the recording went out in clear text: " << sent_in_clear.substr(0, 120);
}

TEST_F(BackendClient, AnswersThatAreNoTranscription) {
  struct Case {
    int status;
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {500, "", "Backend error (HTTP 500 Internal Server Error): "},
      {413, "too large", "Backend error (HTTP 413 Payload Too Large): too large"},
      {200, R"({"text": " "})", "Empty transcription from backend"},
  };
  for (const auto& c : cases) {
    StubHttpsServer stub(answer_all([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, "text/plain");
    }));
    EXPECT_EQ(transcribe(stub.base_url()).error(), c.failure);
  }
}

}  // namespace
}  // namespace quillmere::test
