// The real service under clients that misbehave: slow senders, long uploads in parallel, odd
// fields and odd audio. Through all of it good requests keep their answer, and it is the answer a
// fresh service gives, within a few seconds.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "pause_cuts.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "wav_reader.hpp"

namespace quillmere::backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A 16 kHz mono 16-bit WAV file around `samples`.
std::string wav_of(const std::vector<std::int16_t>& samples) {
  auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
  };
  auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string wav = "RIFF" + le(36 + data_size, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                    le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data_size, 4);
  for (auto sample : samples) wav += le(static_cast<std::uint16_t>(sample), 2);
  return wav;
}

std::vector<std::int16_t> samples_of(double seconds, const std::function<std::int16_t(std::size_t)>& sample) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = sample(i);
  return out;
}

// A TLS connection driven by hand, for clients that httplib would not play.
class RawTls {
 public:
  explicit RawTls(int port, bool handshake = true) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
    if (!handshake) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
  }
  ~RawTls() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    close(fd_);
  }
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool send(std::string_view bytes) { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; }

  // The service has hung up: the socket reads as closed within `wait`.
  bool closed_by_peer(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char byte;
        if (recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;
        if (ssl_ && SSL_read(ssl_, &byte, 1) <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Clients here write to connections the service has closed.
    std::signal(SIGPIPE, SIG_IGN);
  }

  void SetUp() override {
    for (const auto& phrase : {"hello world", "open the door please", "turn on the light"}) {
      auto wav = dir_ / (std::string(phrase) + ".wav");
      test::speak_to_wav(phrase, wav);
      good_.push_back(test::read_file(wav));
    }
    // The full language model: its answers are the ones that shifted with what came before.
    backend_.emplace();
    for (const auto& wav : good_) reference_.push_back(transcribe(wav).body);
  }

  struct Answer {
    int status = 0;
    std::string body;
    Clock::duration took{};
  };

  Answer post(httplib::MultipartFormDataItems form, std::chrono::seconds read_timeout = 30s) const {
    httplib::SSLClient client("localhost", backend_->port());
    client.set_ca_cert_path(backend_->ca_file().c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(read_timeout);
    auto started = Clock::now();
    auto response = client.Post("/api/v1/asr/transcribe", form);
    if (!response) return {0, "(no answer: " + httplib::to_string(response.error()) + ")", Clock::now() - started};
    return {response->status, response->body, Clock::now() - started};
  }

  Answer transcribe(const std::string& wav, const std::string& language = "en",
                    std::chrono::seconds read_timeout = 30s) const {
    return post({{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", language, "", ""}}, read_timeout);
  }

  // Every good recording gets its fresh answer, quickly.
  void expect_good_answers(const std::string& after) const {
    for (std::size_t i = 0; i < good_.size(); ++i) {
      auto answer = transcribe(good_[i]);
      EXPECT_EQ(answer.status, 200) << after << ": " << answer.body;
      EXPECT_EQ(answer.body, reference_[i]) << after;
      EXPECT_LT(answer.took, 5s) << after;
    }
  }

  test::TempDir dir_;
  std::optional<test::BackendProcess> backend_;
  std::vector<std::string> good_;
  std::vector<std::string> reference_;  // the fresh service's answers to `good_`
};

TEST_F(HostileClients, OddAudioNeverChangesTheNextAnswer) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> full_scale(-32768, 32767);
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
  };
  const Case cases[] = {
      {"loud noise", samples_of(20, [&](std::size_t) { return static_cast<std::int16_t>(full_scale(random)); })},
      {"digital silence", samples_of(20, [](std::size_t) { return std::int16_t{0}; })},
      {"held at the top", samples_of(5, [](std::size_t) { return std::int16_t{32767}; })},
      {"held at the bottom", samples_of(5, [](std::size_t) { return std::int16_t{-32768}; })},
      {"full-scale square", samples_of(10, [](std::size_t i) { return std::int16_t(i / 160 % 2 ? 32767 : -32768); })},
      {"one sample", {1234}},
      {"no samples", {}},
  };
  for (const auto& c : cases) {
    auto odd = transcribe(wav_of(c.samples));
    EXPECT_EQ(odd.status, 200) << c.what << ": " << odd.body;
    expect_good_answers(std::string("after ") + c.what);
  }
  EXPECT_TRUE(backend_->running()) << backend_->log();
}

TEST_F(HostileClients, OddFieldsGetClientErrors) {
  const auto& wav = good_.front();
  struct Case {
    const char* what;
    httplib::MultipartFormDataItems form;
    int status;
    const char* error;  // part of the JSON error text
  };
  const Case cases[] = {
      {"language not UTF-8, strict",
       {{"audio_file", wav, "audio.wav", "audio/wav"},
        {"language", "\xff\xfe", "", ""},
        {"strict_language", "true", "", ""}},
       400,
       "language must be"},
      {"language not UTF-8",
       {{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", "\xc3", "", ""}},
       400,
       "language must be"},
      {"language with a line break",
       {{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", "en\r\nx", "", ""}},
       400,
       "language must be"},
      {"language far too long",
       {{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", std::string(5000, 'e'), "", ""}},
       400,
       "language must be"},
      {"strict_language not a flag",
       {{"audio_file", wav, "audio.wav", "audio/wav"}, {"strict_language", "\xff", "", ""}},
       400,
       "strict_language must be"},
      {"a language without a model, strict",
       {{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", "de", "", ""}, {"strict_language", "true", "", ""}},
       422,
       "no speech model for language \"de\""},
      {"a language without a model, not strict",
       {{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", "zh_Hant", "", ""}},
       422,
       "no speech model for language \"zh_Hant\""},
      {"no audio", {{"language", "en", "", ""}}, 400, "audio_file"},
  };
  for (const auto& c : cases) {
    auto answer = post(c.form);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    auto body = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_NE(body.value("error", "").find(c.error), std::string::npos) << c.what << ": " << answer.body;
  }
  expect_good_answers("after odd fields");
}

TEST_F(HostileClients, SlowSendersCannotStarveTheService) {
  // Clients that connect and never start TLS, and clients that send their request head a byte
  // at a time: more of them together than the service used to have workers.
  std::vector<std::unique_ptr<RawTls>> silent;
  std::vector<std::unique_ptr<RawTls>> trickling;
  for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<RawTls>(backend_->port(), false));
  for (int i = 0; i < 24; ++i) trickling.push_back(std::make_unique<RawTls>(backend_->port()));
  auto connected = Clock::now();
  const std::string head =
      "POST /api/v1/asr/transcribe HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(200, 'a');
  std::atomic<bool> stop = false;
  std::jthread trickle([&] {
    for (std::size_t at = 0; !stop && at < head.size(); ++at) {
      for (auto& client : trickling) client->send(head.substr(at, 1));
      std::this_thread::sleep_for(250ms);
    }
  });
  while (Clock::now() - connected < 8s) expect_good_answers("with slow senders connected");
  // The service gives up on a head that has not arrived 10 s after the handshake.
  for (auto& client : trickling) EXPECT_TRUE(client->closed_by_peer(6s)) << "a slow head was waited for without end";
  stop = true;
}

TEST_F(HostileClients, LongUploadsInParallelLeaveRoomForShortOnes) {
  std::vector<std::unique_ptr<RawTls>> uploads;
  const std::string head =
      "POST /api/v1/asr/transcribe HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; "
      "boundary=xyz\r\nContent-Length: 60000000\r\n\r\n--xyz\r\nContent-Disposition: form-data; "
      "name=\"audio_file\"; filename=\"a.wav\"\r\n\r\n";
  for (int i = 0; i < 12; ++i) {
    uploads.push_back(std::make_unique<RawTls>(backend_->port()));
    uploads.back()->send(head);
  }
  std::atomic<bool> stop = false;
  std::jthread upload([&] {
    const std::string chunk(16 * 1024, 'x');
    while (!stop) {
      for (auto& client : uploads) client->send(chunk);
      std::this_thread::sleep_for(20ms);
    }
  });
  auto started = Clock::now();
  while (Clock::now() - started < 6s) expect_good_answers("with long uploads in parallel");
  stop = true;
}

TEST_F(HostileClients, ALongRecordingGetsTheWordsOfItsPhrasesInOrder) {
  // Two phrases of several seconds with a pause between: recognised apart and at once, each
  // part must get the words it gets alone, and the answer must not depend on what else runs.
  std::vector<std::vector<std::int16_t>> phrases;
  for (const auto* text : {"the weather will be cold and windy tomorrow morning so take a warm coat when you leave",
                           "please send the quarterly report to the finance team before the meeting on friday"}) {
    auto wav = dir_ / "phrase.wav";
    test::speak_to_wav(text, wav);
    auto samples = read_speech_wav(test::read_file(wav));
    ASSERT_TRUE(samples) << samples.error();
    ASSERT_GT(samples->size(), 4 * 16000u) << "too short a phrase to be a part of its own";
    phrases.push_back(std::move(*samples));
  }
  auto both_samples = phrases[0];
  both_samples.insert(both_samples.end(), 16000, std::int16_t{0});
  both_samples.insert(both_samples.end(), phrases[1].begin(), phrases[1].end());
  const auto both = wav_of(both_samples);
  auto parts = cut_at_pauses(both_samples);
  ASSERT_EQ(parts.size(), 2u);
  auto text = [](const std::string& body) { return nlohmann::json::parse(body).value("text", ""); };
  std::vector<std::string> part_texts;
  for (auto part : parts) {
    auto answer = transcribe(wav_of({both_samples.begin() + static_cast<std::ptrdiff_t>(part.begin),
                                     both_samples.begin() + static_cast<std::ptrdiff_t>(part.end)}));
    part_texts.push_back(text(answer.body));
    ASSERT_FALSE(part_texts.back().empty()) << answer.body;
  }
  auto alone = transcribe(both);
  ASSERT_EQ(alone.status, 200) << alone.body;
  EXPECT_EQ(text(alone.body), part_texts[0] + " " + part_texts[1]);
  std::vector<std::jthread> others;
  for (int i = 0; i < 3; ++i) others.emplace_back([&] { transcribe(both); });
  EXPECT_EQ(transcribe(both).body, alone.body) << "with other long recordings at once";
}

TEST_F(HostileClients, LongRecordingsShareTheDecodersWithShortOnes) {
  // Five minutes of speech with the pauses of reading, four times at once: as many as there are
  // decoders, and long enough to keep every one of them busy well past the test on a busy
  // machine too (a decoder per request would turn the short ones away after 10 s).
  auto sentence = dir_ / "sentence.wav";
  test::speak_to_wav("the quick brown fox jumps over the lazy dog and then it runs back home again", sentence);
  auto spoken = read_speech_wav(test::read_file(sentence));
  ASSERT_TRUE(spoken) << spoken.error();
  std::vector<std::int16_t> long_speech;
  while (long_speech.size() < 300 * 16000) {
    long_speech.insert(long_speech.end(), spoken->begin(), spoken->end());
    long_speech.insert(long_speech.end(), 16000 / 2, std::int16_t{0});
  }
  const auto long_wav = wav_of(long_speech);
  auto phrase = dir_ / "phrase.wav";
  test::speak_to_wav("open the door please and turn on the light in the kitchen", phrase);
  const auto short_wav = test::read_file(phrase);
  const auto short_reference = transcribe(short_wav).body;

  std::atomic<int> long_answered = 0;
  std::vector<std::jthread> long_clients;
  for (int i = 0; i < 4; ++i) {
    long_clients.emplace_back([&] {
      transcribe(long_wav, "en", 120s);
      ++long_answered;
    });
  }
  // Several short requests, the later ones surely after the long ones have taken every decoder.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(2s);
    auto answer = transcribe(short_wav, "en", 60s);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, short_reference);
    EXPECT_LT(answer.took, 30s);
    EXPECT_EQ(long_answered, 0) << "the long recordings were done before the test could show anything";
  }
  // Ends the long requests without waiting for their answers.
  backend_.reset();
}

}  // namespace
}  // namespace quillmere::backend
