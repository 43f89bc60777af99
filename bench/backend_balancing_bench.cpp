// Transcriptions per second with the full language model through the HAProxy example of
// backend/deploy, in front of one instance and of three, loaded by 16 clients at a time. (Without
// HAProxy, 16 at a time from one address would find an instance's limit of 8 per client and get
// 429s.) Here the three
// share one machine's cores, caches and memory bus, which bound what they can add; instances on
// machines of their own add their own.

#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "linux/transcription_request.hpp"
#include "platform/linux/curl_http.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/haproxy_balancer.hpp"
#include "support/parallel_calls.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace quillmere {
namespace {

constexpr std::size_t in_flight = 16;
constexpr std::size_t per_iteration = 48;

// The CPU time the process has used so far, from /proc.
double cpu_seconds(pid_t pid) {
  std::istringstream stat(test::read_file("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  // The name in parentheses holds no space for our programs; utime and stime are fields 14 and 15.
  for (int i = 1; i < 14; ++i) stat >> field;
  double user = 0;
  double system = 0;
  stat >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_seconds(const std::vector<std::unique_ptr<test::BackendProcess>>& instances) {
  double sum = 0;
  for (const auto& instance : instances) sum += cpu_seconds(instance->pid());
  return sum;
}

// Every answer is a 200 with text; how many were not.
std::size_t failed_of(const std::string& base_url, const std::string& wav, std::size_t count) {
  std::atomic<std::size_t> finished = 0;
  auto answers = test::run_in_parallel(
      count, in_flight,
      [&](std::size_t) {
        CurlHttp client({test::test_certificates().ca_file, std::chrono::seconds(120)});
        return test::words_or_failure(client.send(test::transcription_request(base_url, wav)));
      },
      finished);
  return static_cast<std::size_t>(std::ranges::count_if(answers, [](const auto& a) { return a.starts_with("("); }));
}

// Argument: the number of instances behind HAProxy.
void transcriptions_per_second(benchmark::State& state) {
  const auto instance_count = static_cast<std::size_t>(state.range(0));
  test::TempDir dir;
  test::speak_to_wav("please send the quarterly report to the whole team before friday", dir / "speech.wav");
  const auto wav = test::read_file(dir / "speech.wav");
  std::vector<std::unique_ptr<test::BackendProcess>> instances;
  std::vector<int> ports;
  for (std::size_t i = 0; i < instance_count; ++i) {
    instances.push_back(std::make_unique<test::BackendProcess>());
    ports.push_back(instances.back()->port());
  }
  const test::HaproxyBalancer balancer(QUILLMERE_SOURCE_DIR "/backend/deploy/haproxy.cfg", ports);
  const auto base_url = balancer.base_url();
  // Every instance loads its decoders on the first requests it gets.
  if (failed_of(base_url, wav, in_flight * instance_count) != 0) state.SkipWithError("the warm-up failed");

  std::size_t failed = 0;
  const double cpu_before = cpu_seconds(instances);
  for (auto _ : state) failed += failed_of(base_url, wav, per_iteration);
  if (failed != 0) state.SkipWithError("some transcriptions failed");
  const auto transcriptions = state.iterations() * static_cast<std::int64_t>(per_iteration);
  state.SetItemsProcessed(transcriptions);
  // Decoders that run side by side share the memory bus and caches: each then costs more CPU.
  state.counters["cpu_s_per_transcription"] =
      (cpu_seconds(instances) - cpu_before) / static_cast<double>(transcriptions);
}
BENCHMARK(transcriptions_per_second)
    ->ArgName("instances")
    ->Arg(1)
    ->Arg(3)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillmere
