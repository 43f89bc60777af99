// The libcurl client against local peers: a stub HTTPS server, a port nobody listens on, and a
// listener that accepts connections but never answers.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/curl_http.hpp"
#include "support/silent_listener.hpp"
#include "support/stub_https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

CurlHttp trusting_test_ca(std::chrono::milliseconds timeout = 10s) {
  return CurlHttp({test::test_certificates().ca_file, timeout});
}

TEST(CurlHttp, RefusedConnectionIsTheConnectKind) {
  test::SilentListener bound_but_not_listening(false);
  auto client = trusting_test_ca();
  auto result = client.send({.url = bound_but_not_listening.url()});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpErrorKind::connect) << result.error().message;
  EXPECT_FALSE(result.error().message.empty());
}

TEST(CurlHttp, ServerThatNeverAnswersGivesTheTimeoutKind) {
  test::SilentListener stalls;
  auto client = trusting_test_ca(300ms);
  auto result = client.send({.url = stalls.url()});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpErrorKind::timeout) << result.error().message;
}

TEST(CurlHttp, PerRequestTimeoutReplacesTheClientsOwn) {
  test::SilentListener stalls;
  auto client = trusting_test_ca(1h);
  auto result = client.send({.url = stalls.url(), .timeout = 300ms});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpErrorKind::timeout) << result.error().message;
}

TEST(CurlHttp, StopEndsAnInFlightRequestAtOnce) {
  test::SilentListener stalls;
  auto client = trusting_test_ca(1h);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = client.send({.url = stalls.url()}, stop.get_token());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpErrorKind::aborted);
  // Far below the hour-long limit: the stop woke the transfer instead of waiting it out.
  EXPECT_LT(took, 10s);
}

TEST(CurlHttp, StopRequestedBeforehandSendsNothing) {
  int requests = 0;
  std::mutex mutex;
  test::StubHttpsServer stub(test::answer_all([&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ++requests;
    res.status = 200;
  }));
  std::stop_source stop;
  stop.request_stop();
  auto client = trusting_test_ca();
  auto result = client.send({.url = stub.base_url()}, stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpErrorKind::aborted);
  ASSERT_TRUE(client.send({.url = stub.base_url()}).has_value());
  std::lock_guard lock(mutex);
  EXPECT_EQ(requests, 1);
}

TEST(CurlHttp, AnyStatusIsAResponseWithItsBody) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {{500, ""}, {404, "no such thing"}, {204, ""}, {200, std::string("\0binary\xff", 8)}};
  for (const auto& c : cases) {
    test::StubHttpsServer stub(test::answer_all([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, "application/octet-stream");
    }));
    auto result = trusting_test_ca().send({.url = stub.base_url() + "/x"});
    ASSERT_TRUE(result.has_value()) << c.status << ": " << result.error().message;
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body) << c.status;
  }
}

TEST(CurlHttp, UntrustedCertificateIsAnOtherErrorSayingWhy) {
  test::StubHttpsServer stub(
      test::answer_all([](const httplib::Request&, httplib::Response& res) { res.status = 200; }));
  CurlHttp system_store_only;  // the test CA is not in the system's trust store
  auto result = system_store_only.send({.url = stub.base_url()});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpErrorKind::other);
  EXPECT_NE(result.error().message.find("certificate"), std::string::npos) << result.error().message;
}

// A warm-up reads the trust store and keeps a TLS session; neither may let an untrusted server
// through afterwards, and neither may spoil the requests that follow, each of its own thread.
TEST(CurlHttp, AWarmUpChangesNoAnswerThatFollows) {
  test::StubHttpsServer stub(
      test::answer_all([](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); }));
  test::SilentListener bound_but_not_listening(false);
  struct Case {
    bool trusts_test_ca;
    std::string warmed;
    bool answered;
  };
  const Case cases[] = {
      {true, stub.base_url() + "/x", true},
      {true, bound_but_not_listening.url(), true},
      {true, "not a url", true},
      {false, stub.base_url() + "/x", false},
  };
  for (const auto& c : cases) {
    auto client = c.trusts_test_ca ? trusting_test_ca() : CurlHttp();
    client.warm_up(c.warmed);
    for (int round = 0; round < 2; ++round) {
      HttpResult result;
      std::thread([&] { result = client.send({.url = stub.base_url() + "/x"}); }).join();
      ASSERT_EQ(result.has_value(), c.answered) << c.warmed << ": " << (result ? "" : result.error().message);
      if (result) {
        EXPECT_EQ(result->body, "ok");
      } else {
        EXPECT_NE(result.error().message.find("certificate"), std::string::npos) << result.error().message;
      }
    }
  }
}

// The trust store is read once, and again when its file changed: a CA installed while the program
// runs (the backend package's, say) counts from the next request on.
TEST(CurlHttp, ACaAddedToTheTrustedFileCountsFromTheNextRequest) {
  test::StubHttpsServer stub(
      test::answer_all([](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); }));
  test::TempDir dir;
  const auto bundle = dir.path() / "bundle.crt";
  std::ofstream(bundle) << "";
  CurlHttp client({bundle, 10s});
  ASSERT_FALSE(client.send({.url = stub.base_url()}));

  std::filesystem::copy_file(test::test_certificates().ca_file, bundle,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(bundle, std::filesystem::last_write_time(bundle) + 2s);
  const auto result = client.send({.url = stub.base_url()});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->body, "ok");
}

TEST(CurlHttp, NeverLeavesHttps) {
  // The update check and the download are GETs; a redirect or a plain URL must not reach the peer.
  test::SilentListener plain;
  test::StubHttpsServer redirects(test::answer_all([&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.plain_base_url() + "/api/v1/update/download/1.0.0/linux-x86_64.tar.gz");
  }));
  auto client = trusting_test_ca();
  for (const auto& url : {redirects.base_url() + "/api/v1/update/check", plain.plain_base_url() + "/check"}) {
    auto result = client.send({.url = url, .headers = {{"Accept", "application/octet-stream"}}});
    ASSERT_FALSE(result.has_value()) << url << " answered " << result->status;
    EXPECT_EQ(result.error().kind, HttpErrorKind::other) << url << ": " << result.error().message;
  }
  auto sent_in_clear = plain.received();
  EXPECT_TRUE(sent_in_clear.empty()) << sent_in_clear.substr(0, 120);
}

struct Seen {
  std::string method, path, device_id, accept, content_type, body;
  httplib::Params params;
  std::vector<std::string> part_order;
  httplib::MultipartFormDataMap parts;
};

// Records what arrives; multipart forms are read part by part so their order is kept.
test::StubHttpsServer::Routes recording(Seen& seen, std::mutex& mutex) {
  return [&](httplib::Server& server) {
    auto note = [&](const httplib::Request& req) {
      seen.method = req.method;
      seen.path = req.path;
      seen.params = req.params;
      seen.device_id = req.get_header_value("X-Device-Id");
      seen.accept = req.get_header_value("Accept");
      seen.content_type = req.get_header_value("Content-Type");
    };
    server.Get(".*", [&, note](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      note(req);
      res.status = 204;
    });
    server.Post(".*",
                [&, note](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                  std::lock_guard lock(mutex);
                  note(req);
                  if (req.is_multipart_form_data()) {
                    std::string current;
                    read(
                        [&](const httplib::MultipartFormData& part) {
                          seen.part_order.push_back(part.name);
                          current = part.name;
                          seen.parts.emplace(part.name, part);
                          return true;
                        },
                        [&](const char* data, std::size_t size) {
                          seen.parts.find(current)->second.content.append(data, size);
                          return true;
                        });
                  } else {
                    read([&](const char* data, std::size_t size) {
                      seen.body.append(data, size);
                      return true;
                    });
                  }
                  res.set_content(R"({"text":"ok"})", "application/json");
                });
  };
}

TEST(CurlHttp, SendsFormFieldsInOrderWithHeadersAndFileDetails) {
  Seen seen;
  std::mutex mutex;
  test::StubHttpsServer stub(recording(seen, mutex));
  std::string wav("RIFF\0\0\0\0WAVEbytes\r\n--not-a-boundary", 31);
  HttpRequest request{
      .method = HttpMethod::post,
      .url = stub.base_url() + "/api/v1/asr/transcribe",
      .headers = {{"X-Device-Id", "device-123"}},
      .body = HttpForm{HttpFileField{"audio_file", "audio.wav", "audio/wav", wav}, HttpTextField{"language", ""},
                       HttpTextField{"strict_language", "true"}, HttpTextField{"initial_prompt", "Names: Zoë, \"Q\""}}};
  auto result = trusting_test_ca().send(request);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, R"({"text":"ok"})");

  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/v1/asr/transcribe");
  EXPECT_EQ(seen.device_id, "device-123");
  EXPECT_TRUE(seen.content_type.starts_with("multipart/form-data; boundary=")) << seen.content_type;
  EXPECT_EQ(seen.part_order, (std::vector<std::string>{"audio_file", "language", "strict_language", "initial_prompt"}));
  const auto& audio = seen.parts.find("audio_file")->second;
  EXPECT_EQ(audio.filename, "audio.wav");
  EXPECT_EQ(audio.content_type, "audio/wav");
  EXPECT_EQ(audio.content, wav);
  EXPECT_EQ(seen.parts.find("language")->second.content, "");
  EXPECT_EQ(seen.parts.find("initial_prompt")->second.content, "Names: Zoë, \"Q\"");
}

TEST(CurlHttp, SendsJsonBodiesAndEncodedQueries) {
  Seen seen;
  std::mutex mutex;
  test::StubHttpsServer stub(recording(seen, mutex));
  auto client = trusting_test_ca();

  auto posted = client.send(
      {.method = HttpMethod::post, .url = stub.base_url() + "/json", .body = nlohmann::json{{"a", 1}, {"b", "two"}}});
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.content_type, "application/json");
    EXPECT_EQ(nlohmann::json::parse(seen.body), (nlohmann::json{{"a", 1}, {"b", "two"}}));
  }

  auto got = client.send({.url = stub.base_url() + "/api/v1/update/check?fixed=1",
                          .headers = {{"Accept", "application/json"}},
                          .query = {{"current_version", "0.2.9"}, {"odd key", "a b&c=d/é"}}});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->status, 204);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.accept, "application/json");
  auto param = [&](const char* name) {
    auto it = seen.params.find(name);
    return it == seen.params.end() ? std::string("(absent)") : it->second;
  };
  EXPECT_EQ(param("fixed"), "1");
  EXPECT_EQ(param("current_version"), "0.2.9");
  EXPECT_EQ(param("odd key"), "a b&c=d/é");
}

TEST(CurlHttp, RefusesRequestsItCannotSendAsMeant) {
  struct Case {
    const char* what;
    HttpRequest request;
  };
  const Case cases[] = {
      {"line break in a header value",
       {.url = "https://127.0.0.1:1/", .headers = {{"X-Device-Id", "id\r\nX-Injected: 1"}}}},
      {"header name with a space", {.url = "https://127.0.0.1:1/", .headers = {{"Bad Name", "v"}}}},
      {"GET with a body", {.url = "https://127.0.0.1:1/", .body = nlohmann::json::object()}},
      {"no scheme", {.url = "localhost/api"}},
      {"JSON text that is not UTF-8",
       {.method = HttpMethod::post, .url = "https://127.0.0.1:1/", .body = nlohmann::json("\xff")}},
  };
  auto client = trusting_test_ca();
  for (const auto& c : cases) {
    auto result = client.send(c.request);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind, HttpErrorKind::other) << c.what << ": " << result.error().message;
  }
}

}  // namespace
}  // namespace quillmere
