// How long a good client waits while others misbehave, against the real service on loopback:
// /healthz and a transcription beside 64 connections from one address that announce a body of
// 100000 bytes and send a byte of it every 3 s (the goal: /healthz within 2 s), and a short
// request beside 14 long ones of another client, against its time alone (the goal: at most one
// part's decode more). Clients are told apart by their loopback addresses.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "pause_cuts.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/hostile_client.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Timed {
  int status = 0;
  double seconds = 0;
};

Timed timed(const test::BackendProcess& backend, const char* source, const std::string* wav) {
  httplib::SSLClient client("localhost", backend.port());
  client.set_interface(source);
  client.set_ca_cert_path(backend.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(300s);
  auto started = Clock::now();
  auto response = wav ? client.Post("/api/v1/asr/transcribe",
                                    httplib::MultipartFormDataItems{{"audio_file", *wav, "a.wav", "audio/wav"}})
                      : client.Get("/healthz");
  return {response ? response->status : 0, std::chrono::duration<double>(Clock::now() - started).count()};
}

std::string spoken_phrase(const test::TempDir& dir) {
  test::speak_to_wav("open the door please and turn on the light in the kitchen", dir / "phrase.wav");
  return test::read_file(dir / "phrase.wav");
}

void waits_beside_slow_bodies(benchmark::State& state) {
  // The slow clients write to connections the service has closed.
  std::signal(SIGPIPE, SIG_IGN);
  test::TempDir dir;
  const auto wav = spoken_phrase(dir);
  test::BackendProcess backend;
  timed(backend, "127.0.0.1", &wav);
  const auto alone = timed(backend, "127.0.0.1", &wav);
  const std::string head =
      "POST /api/v1/asr/transcribe HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; "
      "boundary=xyz\r\nContent-Length: 100000\r\n\r\n";
  Timed health;
  Timed transcription;
  std::size_t served = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<test::RawTls>> slow;
    for (int i = 0; i < 64; ++i) {
      auto client = std::make_unique<test::RawTls>(backend.port(), true, "127.0.0.8");
      if (client->ready() && client->send(head)) slow.push_back(std::move(client));
    }
    served = slow.size();
    std::atomic<bool> stop = false;
    std::jthread trickle([&] {
      while (!stop) {
        for (auto& client : slow) client->send("x");
        for (int i = 0; i < 30 && !stop; ++i) std::this_thread::sleep_for(100ms);
      }
    });
    health = timed(backend, "127.0.0.1", nullptr);
    transcription = timed(backend, "127.0.0.1", &wav);
    stop = true;
  }
  if (health.status != 200 || transcription.status != 200) state.SkipWithError("a good request was not answered");
  state.counters["healthz_s"] = health.seconds;
  state.counters["transcription_s"] = transcription.seconds;
  state.counters["transcription_alone_s"] = alone.seconds;
  state.counters["slow_connections_served"] = static_cast<double>(served);
}
BENCHMARK(waits_beside_slow_bodies)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void short_request_beside_one_clients_long_ones(benchmark::State& state) {
  test::TempDir dir;
  const auto wav = spoken_phrase(dir);
  const auto long_samples = test::reading_aloud(dir.path(), 60);
  const auto long_wav = test::wav_of(long_samples);
  test::BackendProcess backend;
  timed(backend, "127.0.0.1", &wav);
  const auto alone = timed(backend, "127.0.0.1", &wav);
  // A part's decode: a long request alone takes a round of parts per decoder.
  const auto long_alone = timed(backend, "127.0.0.1", &long_wav);
  const auto rounds = std::ceil(static_cast<double>(backend::cut_at_pauses(long_samples).size()) / 4.0);
  Timed victim;
  std::atomic<int> not_answered = 0;
  for (auto _ : state) {
    std::vector<std::jthread> attacks;
    for (int i = 0; i < 14; ++i) {
      attacks.emplace_back([&] {
        if (timed(backend, "127.0.0.9", &long_wav).status != 200) ++not_answered;
      });
    }
    std::this_thread::sleep_for(2s);
    victim = timed(backend, "127.0.0.1", &wav);
  }
  if (victim.status != 200) state.SkipWithError("the short request was not answered");
  state.counters["victim_s"] = victim.seconds;
  state.counters["victim_alone_s"] = alone.seconds;
  state.counters["part_s"] = long_alone.seconds / rounds;
  state.counters["long_not_answered"] = not_answered.load();
}
BENCHMARK(short_request_beside_one_clients_long_ones)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillmere
