// The HAProxy example of backend/deploy with the real HAProxy in front of three instances of the
// service on loopback: spoken phrases sent through it as a team's clients would, and one instance
// killed while it decodes.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "linux/transcription_request.hpp"
#include "platform/linux/curl_http.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/haproxy_balancer.hpp"
#include "support/parallel_calls.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace quillmere {
namespace {

const std::filesystem::path shipped_config = QUILLMERE_SOURCE_DIR "/backend/deploy/haproxy.cfg";

const std::vector<std::string> phrases{"open the door please", "hello world",      "good morning everyone",
                                       "turn on the light",    "close the window", "this is a real dictation"};

TEST(HaproxyLoopbackConfig, AShippedLineTheTestReplacesIsMissingIsAnError) {
  const auto shipped = test::read_file(shipped_config);
  const test::LoopbackSite site{4000, "/tmp/site.pem", "/tmp/ca.pem", {5001, 5002}};
  const auto config = test::loopback_config(shipped, site);
  EXPECT_TRUE(config.contains("bind 127.0.0.1:4000 ssl crt /tmp/site.pem")) << config;
  EXPECT_TRUE(config.contains("server instance2 127.0.0.1:5002 sni str(localhost) verifyhost localhost")) << config;
  EXPECT_FALSE(config.contains("example.internal")) << config;
  EXPECT_FALSE(config.contains("chroot")) << config;
  for (const char* needed : {"bind :443 ", "/etc/haproxy/quillmere-instances-ca.pem", "server asr", "chroot "}) {
    SCOPED_TRACE(needed);
    std::string changed = shipped;
    for (auto at = changed.find(needed); at != std::string::npos; at = changed.find(needed)) changed.erase(at, 1);
    EXPECT_THROW(test::loopback_config(changed, site), std::runtime_error);
  }
}

TEST(HaproxyBalancing, EveryTranscriptionIsAnsweredWithItsWordsWhenAnInstanceDiesMidway) {
  test::TempDir dir;
  const auto grammar = test::write_grammar(dir.path(), phrases);
  std::vector<std::string> wavs;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const auto wav = dir / ("phrase" + std::to_string(i) + ".wav");
    test::speak_to_wav(phrases[i], wav);
    wavs.push_back(test::read_file(wav));
  }
  std::vector<std::unique_ptr<test::BackendProcess>> instances;
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(std::make_unique<test::BackendProcess>(test::BackendOptions{.grammar = grammar}));
    ports.push_back(instances.back()->port());
  }
  test::HaproxyBalancer balancer(shipped_config, ports);

  constexpr std::size_t requests = 64;
  constexpr std::size_t in_flight = 16;
  std::atomic<std::size_t> finished = 0;
  std::vector<std::string> heard;
  std::jthread clients([&] {
    heard = test::run_in_parallel(
        requests, in_flight,
        [&](std::size_t i) {
          CurlHttp client({test::test_certificates().ca_file, std::chrono::seconds(30)});
          return test::words_or_failure(
              client.send(test::transcription_request(balancer.base_url(), wavs[i % wavs.size()])));
        },
        finished);
  });
  // With 16 in flight and at most four per instance, every instance is decoding when one dies.
  ASSERT_TRUE(test::eventually([&] { return finished >= in_flight; }, std::chrono::seconds(60)));
  instances[1]->kill_abruptly();
  const std::size_t finished_at_kill = finished;
  clients.join();

  EXPECT_LT(finished_at_kill, requests) << "the instance died only after every answer";
  for (std::size_t i = 0; i < requests; ++i) EXPECT_EQ(heard[i], phrases[i % phrases.size()]) << "request " << i;
  EXPECT_TRUE(instances[0]->running() && instances[2]->running());
}

}  // namespace
}  // namespace quillmere
