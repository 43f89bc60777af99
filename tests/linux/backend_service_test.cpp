// The real backend service through the libcurl client: recognition of spoken phrases in grammar
// mode, refusal of bad uploads without falling over, and the update endpoints with releases
// signed by a key pair made for the test.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "platform/linux/curl_http.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/signed_release.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::eventually;

const std::vector<std::string> phrases{"open the door please", "hello world", "good morning everyone",
                                       "turn on the light", "close the window"};

HttpRequest transcription(const test::BackendProcess& backend, HttpForm form) {
  return {.method = HttpMethod::post,
          .url = backend.base_url() + "/api/v1/asr/transcribe",
          .headers = {{"X-Device-Id", "test-device"}},
          .body = std::move(form)};
}

HttpForm wav_form(std::string wav, std::string language = "en") {
  return {HttpFileField{"audio_file", "audio.wav", "audio/wav", std::move(wav)},
          HttpTextField{"language", std::move(language)}};
}

class BackendService : public testing::Test {
 protected:
  void start(test::BackendOptions options) {
    backend_.emplace(std::move(options));
    client_.emplace(CurlHttpOptions{backend_->ca_file(), std::chrono::seconds(30)});
  }

  void start_with_grammar() { start({.grammar = test::write_grammar(dir_.path(), phrases)}); }

  std::string spoken(const std::string& text) {
    auto wav = dir_ / (text + ".wav");
    if (!std::filesystem::exists(wav)) test::speak_to_wav(text, wav);
    return test::read_file(wav);
  }

  HttpResponse send_ok(const HttpRequest& request) {
    auto result = client_->send(request);
    if (!result) throw std::runtime_error("request failed: " + result.error().message);
    return *result;
  }

  std::string transcribe(const std::string& wav, std::string language = "en") {
    auto response = send_ok(transcription(*backend_, wav_form(wav, std::move(language))));
    EXPECT_EQ(response.status, 200) << response.body;
    return nlohmann::json::parse(response.body).at("text").get<std::string>();
  }

  test::TempDir dir_;
  std::optional<test::BackendProcess> backend_;
  std::optional<CurlHttp> client_;
};

TEST_F(BackendService, RecognisesSpokenPhrasesInGrammarMode) {
  start_with_grammar();
  for (const auto& phrase : phrases) EXPECT_EQ(transcribe(spoken(phrase)), phrase);
}

TEST_F(BackendService, ASecondServiceOnATakenPortDoesNotStart) {
  start_with_grammar();
  EXPECT_THROW(test::BackendProcess({.port = backend_->port()}), std::runtime_error);
  EXPECT_EQ(transcribe(spoken(phrases.front())), phrases.front()) << "the first service stopped answering";
}

TEST_F(BackendService, StartUpFailuresAreOneLineAndAFailingExit) {
  start_with_grammar();
  const auto& certificates = test::test_certificates();
  const auto other_key = dir_ / "other.key";
  test::run_checked({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                     other_key.string()});
  const auto config = dir_ / "backend.conf";
  test::write_file(config, "port = 8443\nlisten = 127.0.0.1\n");
  const std::vector<std::string> tls{"--cert", certificates.cert_file.string(), "--key",
                                     certificates.key_file.string()};
  const auto port = std::to_string(backend_->port());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // the whole of what it prints
  };
  const std::vector<Case> cases{
      {{"--port", port}, 1, "cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      {{"--key", "/nonexistent/server.key"},
       1,
       "cannot read the key /nonexistent/server.key: No such file or directory"},
      {{"--key", dir_.path().string()}, 1, "cannot read the key " + dir_.path().string() + ": Is a directory"},
      {{"--cert", "/nonexistent.pem"}, 1, "cannot read the certificate /nonexistent.pem: No such file or directory"},
      {{"--key", other_key.string()},
       1,
       "cannot use the certificate " + certificates.cert_file.string() + " with the key " + other_key.string() +
           ": key values mismatch"},
      {{"--model", "/nonexistent/model"},
       1,
       "cannot read the model directory /nonexistent/model: No such file or directory"},
      {{"--releases", "/nonexistent/releases"},
       1,
       "cannot read the releases directory /nonexistent/releases: No such file or directory"},
      {{"--config", config.string()},
       2,
       "quillmere-backend: " + config.string() + ":2: unknown setting \"listen\" (--help lists the options)"},
  };
  for (const auto& c : cases) {
    // The case's own flags come last and win.
    auto args = tls;
    args.insert(args.end(), {"--port", "0"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto ran = test::run_backend(args);
    EXPECT_EQ(ran.exit_code, c.exit_code) << c.line;
    EXPECT_EQ(std::ranges::count(ran.output, '\n'), 1) << ran.output;
    EXPECT_TRUE(ran.output.ends_with(c.line + "\n")) << "expected: " << c.line << "\ngot: " << ran.output;
  }
  EXPECT_EQ(transcribe(spoken(phrases.front())), phrases.front()) << "the first service stopped answering";
}

// A multipart upload of `wav` that tells when its last byte has been handed to the connection.
struct SlowTranscription {
  std::string body;
  std::atomic<bool> uploaded = false;

  explicit SlowTranscription(const std::string& wav) {
    body =
        "--cut\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n"
        "--cut\r\nContent-Disposition: form-data; name=\"audio_file\"; filename=\"a.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n" +
        wav + "\r\n--cut--\r\n";
  }

  httplib::Result send(httplib::SSLClient& client) {
    return client.Post(
        "/api/v1/asr/transcribe", {{"X-Device-Id", "test-device"}}, body.size(),
        [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const auto chunk = std::min<std::size_t>(length, 64u << 10);
          if (!sink.write(body.data() + offset, chunk)) return false;
          if (offset + chunk == body.size()) uploaded = true;
          return true;
        },
        "multipart/form-data; boundary=cut");
  }
};

TEST_F(BackendService, AStopSignalLetsTheTranscriptionInFlightFinishAndExitsCleanly) {
  std::signal(SIGPIPE, SIG_IGN);
  // Several seconds of speech, which the full model takes a while to decode.
  const std::string phrase = "hello world this is a real dictation";
  auto wav = dir_ / "long.wav";
  auto once = dir_ / "once.wav";
  test::speak_to_wav(phrase, once);
  test::run_checked({"sox", once.string(), once.string(), once.string(), once.string(), wav.string()});
  const auto audio = test::read_file(wav);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    start({});
    SlowTranscription request(audio);
    httplib::SSLClient client("localhost", backend_->port());
    client.set_ca_cert_path(backend_->ca_file().c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(60, 0);
    std::atomic<bool> answered = false;
    httplib::Result response{nullptr, httplib::Error::Unknown};
    std::jthread sender([&] {
      response = request.send(client);
      answered = true;
    });
    ASSERT_TRUE(eventually([&] { return request.uploaded.load(); }, 30s)) << backend_->log();
    const auto port = backend_->port();
    kill(backend_->pid(), signal);
    ASSERT_TRUE(eventually([&] { return !test::accepts_connections(port); }, 5s)) << "new connections still accepted";
    EXPECT_FALSE(answered) << "the transcription was over before the stop; the test proves nothing";
    const int exit_status = backend_->stop(signal);
    sender.join();
    ASSERT_TRUE(response) << httplib::to_string(response.error()) << "\n" << backend_->log();
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_TRUE(nlohmann::json::parse(response->body).at("text").is_string()) << response->body;
    EXPECT_EQ(exit_status, 0) << backend_->log();
    backend_.reset();
  }
}

TEST_F(BackendService, SpeechWithExactDigitalSilenceIsRecognised) {
  // What a virtual or gated microphone delivers: words with runs of exact zeros, no noise floor.
  const std::string phrase = "hello world this is a real dictation";
  start({.grammar = test::write_grammar(dir_.path(), {phrase})});
  const auto spoken_file = dir_ / "undithered.espeak.wav";
  const auto wav = dir_ / "undithered.wav";
  test::run_checked({"espeak-ng", "-w", spoken_file.string(), phrase});
  test::run_checked({"sox", "-D", spoken_file.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                     wav.string(), "pad", "0.5", "1"});
  EXPECT_EQ(transcribe(test::read_file(wav)), phrase);
}

TEST_F(BackendService, ConcurrentRequestsEachGetTheirOwnWords) {
  start_with_grammar();
  std::vector<std::string> wavs;
  for (const auto& phrase : phrases) wavs.push_back(spoken(phrase));
  std::vector<std::string> heard(2 * phrases.size());
  {
    std::vector<std::jthread> senders;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      senders.emplace_back([&, i] {
        CurlHttp client({backend_->ca_file()});
        auto result = client.send(transcription(*backend_, wav_form(wavs[i % wavs.size()])));
        heard[i] =
            result && result->status == 200 ? nlohmann::json::parse(result->body).value("text", "?") : "(failed)";
      });
    }
  }
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], phrases[i % phrases.size()]);
}

TEST_F(BackendService, LanguagesWithoutAModel) {
  start_with_grammar();
  auto wav = spoken("hello world");
  EXPECT_EQ(transcribe(wav, ""), "hello world");
  EXPECT_EQ(transcribe(wav, "en-GB"), "hello world");
  // English is all pocketsphinx knows: another language is refused, strict or not, rather than
  // heard as English.
  for (const char* strict : {"true", "false"}) {
    auto form = wav_form(wav, "de");
    form.push_back(HttpTextField{"strict_language", strict});
    auto refused = send_ok(transcription(*backend_, form));
    EXPECT_EQ(refused.status, 422) << strict;
    EXPECT_EQ(nlohmann::json::parse(refused.body).value("error", ""),
              "no speech model for language \"de\": the service's model knows English only")
        << strict;
  }
}

TEST_F(BackendService, FullLanguageModelAnswersWithText) {
  start({});
  auto response = send_ok(transcription(*backend_, wav_form(spoken("hello world"))));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_TRUE(nlohmann::json::parse(response.body).at("text").is_string()) << response.body;
}

std::string random_bytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(BackendService, BadUploadsGetClientErrorsAndTheServiceKeepsServing) {
  start_with_grammar();
  auto good = spoken("hello world");
  auto at_22k = dir_ / "22k.wav";
  test::run_checked({"espeak-ng", "-w", at_22k.string(), "hello world"});
  auto stereo = dir_ / "stereo.wav";
  test::run_checked({"sox", (dir_ / "hello world.wav").string(), "-c", "2", stereo.string()});
  auto as_float = dir_ / "float.wav";
  test::run_checked(
      {"sox", (dir_ / "hello world.wav").string(), "-e", "floating-point", "-b", "32", as_float.string()});

  struct Case {
    const char* what;
    HttpRequest request;
    const char* error;  // part of the JSON error text
  };
  std::vector<Case> cases{
      {"no form at all",
       {.method = HttpMethod::post,
        .url = backend_->base_url() + "/api/v1/asr/transcribe",
        .body = nlohmann::json{{"audio_file", "x"}}},
       "multipart form"},
      {"form without the file", transcription(*backend_, {HttpTextField{"language", "en"}}), "multipart form"},
      {"text, not audio", transcription(*backend_, wav_form("just some words")), "not a WAV file"},
      {"header without data", transcription(*backend_, wav_form(good.substr(0, 36))), "no data chunk"},
      {"cut inside the header", transcription(*backend_, wav_form(good.substr(0, 30))), "fmt chunk too short"},
      {"22 kHz", transcription(*backend_, wav_form(test::read_file(at_22k))), "22050 Hz"},
      {"stereo", transcription(*backend_, wav_form(test::read_file(stereo))), "2 channel(s)"},
      {"float samples", transcription(*backend_, wav_form(test::read_file(as_float))), "format tag 3"},
  };
  for (const auto& c : cases) {
    auto response = send_ok(c.request);
    EXPECT_EQ(response.status, 400) << c.what << ": " << response.body;
    auto body = nlohmann::json::parse(response.body, nullptr, false);
    EXPECT_NE(body.value("error", "").find(c.error), std::string::npos) << c.what << ": " << response.body;
  }

  std::mt19937 random(424242);
  for (int round = 0; round < 40; ++round) {
    std::string damaged = good.substr(0, 44 + random() % 200);
    for (int flips = 0; flips < 4; ++flips) damaged[random() % 44] = static_cast<char>(random());
    std::string upload = round % 2 ? damaged : random_bytes(random, random() % 4096);
    auto response = send_ok(transcription(*backend_, wav_form(upload)));
    EXPECT_TRUE(response.status == 200 || (response.status >= 400 && response.status < 500))
        << "round " << round << ": " << response.status << " " << response.body;
  }

  // Raw garbage under a multipart content type, with and without a boundary. This client writes
  // with plain write(2) when the server has already hung up.
  std::signal(SIGPIPE, SIG_IGN);
  httplib::SSLClient raw("localhost", backend_->port());
  raw.set_ca_cert_path(backend_->ca_file().c_str());
  raw.enable_server_certificate_verification(true);
  const char* content_types[] = {"multipart/form-data; boundary=xyz", "multipart/form-data", "audio/wav",
                                 "application/octet-stream"};
  for (int round = 0; round < 40; ++round) {
    auto body = random_bytes(random, random() % 2048);
    if (round % 3 == 0) body = "--xyz\r\nContent-Disposition: form-data; name=\"audio_file\"\r\n\r\n" + body;
    auto response = raw.Post("/api/v1/asr/transcribe", body, content_types[round % 4]);
    ASSERT_TRUE(response) << "round " << round << ": " << httplib::to_string(response.error());
    EXPECT_GE(response->status, 400) << "round " << round;
    EXPECT_LT(response->status, 500) << "round " << round << ": " << response->body;
  }

  EXPECT_TRUE(backend_->running()) << backend_->log();
  EXPECT_EQ(transcribe(good), "hello world");
}

TEST_F(BackendService, UploadTheServerCutsShortIsAnAnswerOrAnError) {
  start_with_grammar();
  // Far above the upload limit: the service answers 413 and hangs up while the client still
  // sends, which must not raise SIGPIPE in this process.
  std::string huge(80u << 20, '\0');
  auto result = client_->send(transcription(*backend_, wav_form(std::move(huge))));
  if (result) {
    EXPECT_EQ(result->status, 413) << result->body;
  } else {
    EXPECT_EQ(result.error().kind, HttpErrorKind::other) << result.error().message;
  }
  EXPECT_EQ(transcribe(spoken("hello world")), "hello world");
}

std::string base64_decoded(const std::string& text) {
  std::string bytes(text.size() / 4 * 3, '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                             reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) throw std::runtime_error("not Base64: " + text);
  bytes.resize(static_cast<std::size_t>(size) - static_cast<std::size_t>(std::ranges::count(text, '=')));
  return bytes;
}

class BackendUpdates : public BackendService {
 protected:
  void SetUp() override {
    keys_ = test::make_minisign_keys(dir_.path());
    releases_ = dir_ / "releases";
    std::filesystem::create_directories(releases_);
  }

  HttpResponse check(const std::string& current_version) {
    return send_ok({.url = backend_->base_url() + "/api/v1/update/check",
                    .headers = {{"Accept", "application/json"}},
                    .query = {{"current_version", current_version}, {"target", "linux-x86_64"}}});
  }

  test::MinisignKeys keys_;
  std::filesystem::path releases_;
};

TEST_F(BackendUpdates, NoNewerReleaseIsNoContent) {
  test::publish_release(releases_, {.version = "0.2.9", .notes = "- Added: history", .archive_bytes = "old"}, keys_);
  start({.releases_dir = releases_});
  for (const char* current : {"0.2.9", "0.3.0", "1.0.0"}) {
    auto response = check(current);
    EXPECT_EQ(response.status, 204) << current;
    EXPECT_EQ(response.body, "") << current;
  }
  EXPECT_EQ(check("not-a-version").status, 400);
}

TEST_F(BackendUpdates, AReleaseForAnotherPlatformIsPassedOver) {
  test::publish_release(releases_, {.version = "0.8.0", .archive_bytes = "linux"}, keys_);
  test::publish_release(releases_, {.version = "0.9.0", .platform = "darwin-aarch64", .archive_bytes = "mac"}, keys_);
  start({.releases_dir = releases_});
  auto response = check("0.7.0");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(nlohmann::json::parse(response.body).at("version"), "0.8.0");
  EXPECT_EQ(check("0.8.0").status, 204);
  auto without_target = send_ok({.url = backend_->base_url() + "/api/v1/update/check?current_version=0.7.0"});
  EXPECT_EQ(without_target.status, 400) << without_target.body;
}

TEST_F(BackendUpdates, WithoutAReleasesDirectoryThereIsNeverAnUpdate) {
  start({});
  EXPECT_EQ(check("0.0.1").status, 204);
}

TEST_F(BackendUpdates, ManifestSignatureVerifiesAgainstTheDownloadedArchive) {
  std::mt19937 random(7);
  auto archive_bytes = random_bytes(random, 200000);
  test::publish_release(releases_, {.version = "0.2.9", .notes = "old", .archive_bytes = "old"}, keys_);
  test::publish_release(
      releases_, {.version = "0.3.0", .notes = "- Fixed: crash on start", .archive_bytes = archive_bytes}, keys_);
  start({.releases_dir = releases_});

  auto response = check("0.2.9");
  ASSERT_EQ(response.status, 200) << response.body;
  auto manifest = nlohmann::json::parse(response.body);
  EXPECT_EQ(manifest.at("version"), "0.3.0");
  EXPECT_EQ(manifest.at("notes"), "- Fixed: crash on start");
  EXPECT_EQ(manifest.at("pub_date"), "2026-01-05T10:00:00Z");
  const auto& entry = manifest.at("platforms").at("linux-x86_64");

  auto download =
      send_ok({.url = entry.at("url").get<std::string>(), .headers = {{"Accept", "application/octet-stream"}}});
  ASSERT_EQ(download.status, 200);
  ASSERT_EQ(download.body, archive_bytes);
  auto downloaded = dir_ / "downloaded.tar.gz";
  auto signature = dir_ / "downloaded.tar.gz.minisig";
  test::write_file(downloaded, download.body);
  test::write_file(signature, base64_decoded(entry.at("signature").get<std::string>()));
  EXPECT_TRUE(test::minisign_verifies(keys_, downloaded, signature));

  test::write_file(downloaded, download.body.substr(1));
  EXPECT_FALSE(test::minisign_verifies(keys_, downloaded, signature)) << "a changed archive must not verify";
}

TEST_F(BackendUpdates, DownloadsOnlyPublishedArchives) {
  test::publish_release(releases_, {.version = "0.3.0", .notes = "", .archive_bytes = "a"}, keys_);
  test::write_file(releases_ / "0.3.0" / "darwin-aarch64.tar.gz", "unsigned");
  start({.releases_dir = releases_});
  for (const char* path :
       {"/api/v1/update/download/0.3.0/darwin-aarch64.tar.gz",
        "/api/v1/update/download/0.3.0/linux-x86_64.tar.gz.minisig", "/api/v1/update/download/0.3.0/release.json",
        "/api/v1/update/download/0.3.0/..%2F0.3.0%2Flinux-x86_64.tar.gz",
        "/api/v1/update/download/9.9.9/linux-x86_64.tar.gz"}) {
    EXPECT_EQ(send_ok({.url = backend_->base_url() + path}).status, 404) << path;
  }
  EXPECT_EQ(send_ok({.url = backend_->base_url() + "/api/v1/update/download/0.3.0/linux-x86_64.tar.gz"}).body, "a");
}

TEST_F(BackendUpdates, ChangelogListsNewerReleasesForOtherOrigins) {
  test::publish_release(releases_, {.version = "0.2.9", .notes = "- Added: a", .archive_bytes = "x"}, keys_);
  test::publish_release(releases_, {.version = "0.3.0", .notes = "- Fixed: b", .archive_bytes = "y"}, keys_);
  test::publish_release(releases_, {.version = "0.4.0", .notes = "- Changed: c", .archive_bytes = "z"}, keys_);
  start({.releases_dir = releases_});

  httplib::SSLClient page("localhost", backend_->port());
  page.set_ca_cert_path(backend_->ca_file().c_str());
  page.enable_server_certificate_verification(true);
  auto response = page.Get("/api/v1/update/changelog?current_version=0.2.9", {{"Origin", "quillmere://localhost"}});
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Access-Control-Allow-Origin"), "*");
  auto releases = nlohmann::json::parse(response->body).at("releases");
  ASSERT_EQ(releases.size(), 2u) << response->body;
  EXPECT_EQ(releases[0],
            (nlohmann::json{{"version", "0.4.0"}, {"pub_date", "2026-01-05T10:00:00Z"}, {"notes", "- Changed: c"}}));
  EXPECT_EQ(releases[1].at("version"), "0.3.0");
}

}  // namespace
}  // namespace quillmere
