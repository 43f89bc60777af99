// The real service under clients that misbehave: slow senders, long uploads in parallel, bodies
// beyond the limit, one client's many long requests, odd fields and odd audio, and a stop with
// long work in flight. Through all of it good requests keep their answer, and it is the answer a
// fresh service gives.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pause_cuts.hpp"
#include "routes.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/hostile_client.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "wav_reader.hpp"

namespace quillmere::backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::int16_t> samples_of(double seconds, const std::function<std::int16_t(std::size_t)>& sample) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = sample(i);
  return out;
}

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

  Answer post(httplib::MultipartFormDataItems form, std::chrono::seconds read_timeout = 30s,
              const httplib::Headers& headers = {}, const char* source = "127.0.0.1") const {
    httplib::SSLClient client("localhost", backend_->port());
    client.set_interface(source);
    client.set_ca_cert_path(backend_->ca_file().c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(read_timeout);
    auto started = Clock::now();
    auto response = client.Post("/api/v1/asr/transcribe", headers, form);
    if (!response) return {0, "(no answer: " + httplib::to_string(response.error()) + ")", Clock::now() - started};
    return {response->status, response->body, Clock::now() - started};
  }

  Answer transcribe(const std::string& wav, const std::string& language = "en", std::chrono::seconds read_timeout = 30s,
                    const httplib::Headers& headers = {}, const char* source = "127.0.0.1") const {
    return post({{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", language, "", ""}}, read_timeout, headers,
                source);
  }

  Answer healthz(const char* source) const {
    httplib::SSLClient client("localhost", backend_->port());
    client.set_interface(source);
    client.set_ca_cert_path(backend_->ca_file().c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(30s);
    auto started = Clock::now();
    auto response = client.Get("/healthz");
    if (!response) return {0, "(no answer: " + httplib::to_string(response.error()) + ")", Clock::now() - started};
    return {response->status, response->body, Clock::now() - started};
  }

  // The decoders after the first load while the service already answers, and take memory then.
  void wait_for_every_decoder() const {
    auto loaded = [&] {
      auto log = backend_->log();
      std::size_t count = 0;
      for (auto at = log.find("loaded another speech decoder"); at != std::string::npos;
           at = log.find("loaded another speech decoder", at + 1)) {
        ++count;
      }
      return count == 3;
    };
    ASSERT_TRUE(test::eventually(loaded, 120s)) << backend_->log();
  }

  // Every good recording gets its fresh answer. How soon is the benchmarks' to tell
  // (bench/backend_hostile_bench.cpp): a machine busy with other work takes its time.
  void expect_good_answers(const std::string& after) const {
    for (std::size_t i = 0; i < good_.size(); ++i) {
      auto answer = transcribe(good_[i]);
      EXPECT_EQ(answer.status, 200) << after << ": " << answer.body;
      EXPECT_EQ(answer.body, reference_[i]) << after;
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
    auto odd = transcribe(test::wav_of(c.samples));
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
  std::vector<std::unique_ptr<test::RawTls>> silent;
  std::vector<std::unique_ptr<test::RawTls>> trickling;
  // From addresses of their own, each within its limit of connections.
  const char* trickling_from[] = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
  for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<test::RawTls>(backend_->port(), false, "127.0.0.3"));
  for (int i = 0; i < 24; ++i) {
    trickling.push_back(std::make_unique<test::RawTls>(backend_->port(), true, trickling_from[i % 3]));
    ASSERT_TRUE(trickling.back()->ready());
  }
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
  std::vector<std::unique_ptr<test::RawTls>> uploads;
  const std::string head =
      "POST /api/v1/asr/transcribe HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; "
      "boundary=xyz\r\nContent-Length: 60000000\r\n\r\n--xyz\r\nContent-Disposition: form-data; "
      "name=\"audio_file\"; filename=\"a.wav\"\r\n\r\n";
  for (int i = 0; i < 12; ++i) {
    uploads.push_back(std::make_unique<test::RawTls>(backend_->port()));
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
  const auto both = test::wav_of(both_samples);
  auto parts = cut_at_pauses(both_samples);
  ASSERT_EQ(parts.size(), 2u);
  auto text = [](const std::string& body) { return nlohmann::json::parse(body).value("text", ""); };
  std::vector<std::string> part_texts;
  for (auto part : parts) {
    auto answer = transcribe(test::wav_of({both_samples.begin() + static_cast<std::ptrdiff_t>(part.begin),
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
  const auto long_wav = test::wav_of(test::reading_aloud(dir_.path(), 300));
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

TEST_F(HostileClients, BodiesBeyondTheLimitAreRefusedUnreadWhateverTheFraming) {
  wait_for_every_decoder();
  // 200 MiB of zeros in about 200 KB of gzip: what httplib would inflate.
  const auto zeros = dir_ / "zeros.gz";
  test::run_checked({"sh", "-c", "head -c 209715200 /dev/zero | gzip -9 > " + zeros.string()});
  const auto gzip_body = test::read_file(zeros);
  const std::string mebibyte(1 << 20, 'x');
  const std::string head =
      "POST /api/v1/asr/transcribe HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/octet-stream\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::function<std::string(std::size_t)> piece;  // the body's i-th piece, empty after the last
    const char* status;
  };
  const Case cases[] = {
      {"chunked, 200 MiB", head + "Transfer-Encoding: chunked\r\n\r\n",
       [&](std::size_t i) { return i < 200    ? "100000\r\n" + mebibyte + "\r\n"
                                   : i == 200 ? "0\r\n\r\n"
                                              : ""; },
       " 411 "},
      {"gzip inflating to 200 MiB",
       head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip_body.size()) + "\r\n\r\n",
       [&](std::size_t i) { return i * 65536 < gzip_body.size() ? gzip_body.substr(i * 65536, 65536) : ""; }, " 415 "},
      {"no length, 200 MiB", head + "\r\n", [&](std::size_t i) { return i < 200 ? mebibyte : ""; }, " 411 "},
      {"a length far beyond the limit", head + "Content-Length: 107374182400\r\n\r\n",
       [&](std::size_t i) { return i < 200 ? mebibyte : ""; }, " 413 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The most the service has resident while the body comes, against before.
    const auto before = test::resident_bytes(backend_->pid());
    std::atomic<std::size_t> most = before;
    std::atomic<bool> sent = false;
    std::jthread sampler([&] {
      while (!sent) {
        most = std::max(most.load(), test::resident_bytes(backend_->pid()));
        std::this_thread::sleep_for(5ms);
      }
    });
    test::RawTls client(backend_->port());
    ASSERT_TRUE(client.ready());
    client.send(c.head);
    // Sends until the service answers or hangs up.
    for (std::size_t i = 0;; ++i) {
      auto piece = c.piece(i);
      if (piece.empty() || client.answered() || !client.send(piece)) break;
    }
    auto answer = client.answer(10s);
    sent = true;
    sampler.join();
    EXPECT_NE(answer.find(c.status), std::string::npos) << answer;
    const auto grown = most - std::min(before, most.load());
    EXPECT_LT(grown, max_upload_bytes) << "the service's memory grew by " << (grown >> 20) << " MiB";
    RecordProperty(std::string("grown_mib ") + c.what, static_cast<int>(grown >> 20));
  }
  expect_good_answers("after bodies beyond the limit");
}

TEST_F(HostileClients, SlowBodiesFromOneAddressLeaveTheServiceToOthers) {
  // 64 connections from one address announce a body of 100000 bytes and send a byte of it every
  // 3 s: at 21 bytes a second together, they would hold every worker for days.
  const std::string head =
      "POST /api/v1/asr/transcribe HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; "
      "boundary=xyz\r\nContent-Length: 100000\r\n\r\n";
  std::vector<std::unique_ptr<test::RawTls>> slow;
  for (int i = 0; i < 64; ++i) {
    auto client = std::make_unique<test::RawTls>(backend_->port(), true, "127.0.0.8");
    if (client->ready() && client->send(head)) slow.push_back(std::move(client));
  }
  EXPECT_EQ(slow.size(), 16u) << "connections from one address beyond its limit were served";
  std::atomic<bool> stop = false;
  std::jthread trickle([&] {
    while (!stop) {
      for (auto& client : slow) client->send("x");
      for (int i = 0; i < 30 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  auto health = healthz("127.0.0.1");
  EXPECT_EQ(health.status, 200) << health.body;
  auto answer = transcribe(good_.front());
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, reference_.front());
  RecordProperty("healthz_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(health.took).count()));
  // Their deadline: the head's 10 s and 100000 bytes at 64 KiB/s.
  for (auto& client : slow) EXPECT_TRUE(client->closed_by_peer(30s)) << "a slow body was waited for without end";
  stop = true;
}

TEST_F(HostileClients, OneClientsManyLongRequestsLeaveTurnsToAnother) {
  // Behind a proxy (here on 127.0.0.1), the clients are the devices it names.
  backend_.emplace(test::BackendOptions{.trusted_proxies = {"127.0.0.1"}});
  const auto long_wav = test::wav_of(test::reading_aloud(dir_.path(), 60));
  const httplib::Headers attacker{{"X-Device-Id", "attacker"}, {"X-Forwarded-For", "203.0.113.7"}};
  const httplib::Headers victim{{"X-Device-Id", "victim"}};
  const auto& short_wav = good_[1];
  const auto short_reference = transcribe(short_wav, "en", 30s, victim).body;

  // More than the 16 requests one client may have in flight: the rest are refused at once.
  std::mutex mutex;
  std::vector<Answer> refused;
  std::vector<std::jthread> attacks;
  for (int i = 0; i < 20; ++i) {
    attacks.emplace_back([&] {
      auto answer = transcribe(long_wav, "en", 120s, attacker);
      std::lock_guard lock(mutex);
      if (answer.status != 200) refused.push_back(answer);
    });
  }
  ASSERT_TRUE(test::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return refused.size() >= 4;
      },
      60s));
  {
    std::lock_guard lock(mutex);
    for (const auto& answer : refused) {
      EXPECT_EQ(answer.status, 429) << answer.body;
      EXPECT_NE(answer.body.find("too many recordings from this client"), std::string::npos) << answer.body;
    }
  }
  for (int i = 0; i < 3; ++i) {
    auto answer = transcribe(short_wav, "en", 60s, victim);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, short_reference);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(refused.size(), 4u) << "the long requests were done before the test could show anything";
  // Ends the long requests without waiting for their answers.
  backend_.reset();
}

TEST_F(HostileClients, AStopWithLongWorkInFlightAnswersEveryRequestAndExitsCleanly) {
  // Four uploads of ten minutes each, from clients of their own: far more than a stop can wait
  // for.
  const std::string body =
      "--cut\r\nContent-Disposition: form-data; name=\"audio_file\"; filename=\"a.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n" +
      test::wav_of(test::reading_aloud(dir_.path(), 600)) + "\r\n--cut--\r\n";
  const char* sources[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
  std::vector<Answer> answers(std::size(sources));
  std::vector<std::string> retry_after(std::size(sources));
  std::atomic<std::size_t> uploaded = 0;
  {
    std::vector<std::jthread> uploads;
    for (std::size_t i = 0; i < std::size(sources); ++i) {
      uploads.emplace_back([&, i] {
        httplib::SSLClient client("localhost", backend_->port());
        client.set_interface(sources[i]);
        client.set_ca_cert_path(backend_->ca_file().c_str());
        client.enable_server_certificate_verification(true);
        client.set_read_timeout(60s);
        auto response = client.Post(
            "/api/v1/asr/transcribe", {}, body.size(),
            [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              const auto chunk = std::min<std::size_t>(length, 64u << 10);
              if (!sink.write(body.data() + offset, chunk)) return false;
              if (offset + chunk == body.size()) ++uploaded;
              return true;
            },
            "multipart/form-data; boundary=cut");
        if (!response) return;
        answers[i] = {response->status, response->body, {}};
        retry_after[i] = response->get_header_value("Retry-After");
      });
    }
    // Every upload taken up by the service; those it had not yet would be refused connections.
    EXPECT_TRUE(test::eventually([&] { return uploaded == std::size(sources); }, 120s));
    EXPECT_EQ(backend_->stop(SIGTERM), 0) << backend_->log();
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    EXPECT_EQ(answers[i].status, 503) << answers[i].body;
    EXPECT_FALSE(retry_after[i].empty()) << "no Retry-After: a client would not know to try again";
  }
}

}  // namespace
}  // namespace quillmere::backend
