// The servers on each address: one port for all, the addresses a machine lacks passed over, and
// a stop that answers the requests in flight within its limit but no longer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "listeners.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/test_certificates.hpp"

namespace quillmere::backend {
namespace {

using namespace std::chrono_literals;
using test::eventually;

Listeners make_listeners(std::size_t workers = 8) {
  const auto& certificates = test::test_certificates();
  return Listeners(certificates.cert_file, certificates.key_file, [workers](httplib::SSLServer& server) {
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  });
}

httplib::Result get(const std::string& host, int port, const std::string& path) {
  httplib::SSLClient client(host, port);
  client.set_ca_cert_path(test::test_certificates().ca_file.c_str());
  client.enable_server_certificate_verification(true);
  return client.Get(path);
}

// What the kernel holds for connections to 127.0.0.1:`port`: those established on the service's
// side, and those of them still waiting to be accepted.
struct Connections {
  int established = 0;
  int waiting = 0;
};

Connections connections_to(int port) {
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  Connections seen;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues;
    fields >> slot >> address >> remote >> state >> queues;
    if (address != local) continue;
    if (state == "01") ++seen.established;
    if (state == "0A") seen.waiting = std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return seen;
}

TEST(BackendListeners, EveryAddressOnOnePortAndTheMissingOnesPassedOver) {
  auto listeners = make_listeners();
  // 192.0.2.1 is a documentation address no machine has.
  auto port = listeners.bind({"127.0.0.1", "192.0.2.1", "::1"}, 0);
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_EQ(listeners.describe(), "127.0.0.1:" + std::to_string(*port) + ", [::1]:" + std::to_string(*port));
  listeners.for_each([](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  });
  listeners.start([] {});
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    auto answer = get(host, *port, "/");
    ASSERT_TRUE(answer) << host << ": " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, "here") << host;
  }
  EXPECT_TRUE(listeners.stop(5s));
}

TEST(BackendListeners, RefusesAddressesItCannotListenOn) {
  auto first = make_listeners();
  auto taken = first.bind({"127.0.0.1"}, 0);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  const auto port = std::to_string(*taken);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"127.0.0.1"}, "cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      {{"::1", "127.0.0.1"}, "cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      {{"192.0.2.1"}, "cannot listen on 192.0.2.1:" + port + ": Cannot assign requested address"},
  };
  for (const auto& [hosts, error] : cases) {
    auto second = make_listeners();
    auto bound = second.bind(hosts, *taken);
    ASSERT_FALSE(bound.has_value()) << hosts.front();
    EXPECT_EQ(bound.error(), error);
  }
}

// A server whose one route holds its request until the test lets it go.
struct HeldRequest {
  Listeners listeners;
  int port = 0;
  std::latch arrived{1};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::future<httplib::Result> answer;

  explicit HeldRequest(std::size_t workers = 8) : listeners(make_listeners(workers)) {
    port = *listeners.bind({"127.0.0.1"}, 0);
    listeners.for_each([this](httplib::Server& server) {
      server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
      server.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
        arrived.count_down();
        released.wait();
        res.set_content("answered", "text/plain");
      });
    });
    listeners.start([] {});
    answer = std::async(std::launch::async, [this] { return get("127.0.0.1", port, "/held"); });
    arrived.wait();
  }
};

TEST(BackendListeners, AStopAnswersTheRequestInFlightAndAcceptsNoMore) {
  HeldRequest held;
  auto stopped = std::async(std::launch::async, [&] { return held.listeners.stop(10s); });
  // Stopped accepting while the request is still held.
  for (int i = 0; i < 200 && test::accepts_connections(held.port); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test::accepts_connections(held.port));
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "the stop did not wait for the request";
  held.release.set_value();
  EXPECT_TRUE(stopped.get());
  auto answer = held.answer.get();
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->body, "answered");
}

TEST(BackendListeners, AStopServesTheConnectionsThatWaitForAWorker) {
  HeldRequest held(1);
  auto waiting = std::async(std::launch::async, [&] { return get("127.0.0.1", held.port, "/"); });
  // Accepted, and queued for the one worker, which the held request keeps.
  ASSERT_TRUE(eventually([&] {
    auto connections = connections_to(held.port);
    return connections.established == 2 && connections.waiting == 0;
  }));
  auto stopped = std::async(std::launch::async, [&] { return held.listeners.stop(10s); });
  for (int i = 0; i < 200 && test::accepts_connections(held.port); ++i) std::this_thread::sleep_for(10ms);
  held.release.set_value();
  EXPECT_TRUE(stopped.get());
  auto answer = waiting.get();
  ASSERT_TRUE(answer) << "dropped unanswered: " << httplib::to_string(answer.error());
  EXPECT_EQ(answer->body, "here");
}

TEST(BackendListeners, AStopGivesUpOnARequestThatOutlastsItsLimit) {
  HeldRequest held;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(held.listeners.stop(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  held.release.set_value();
  EXPECT_TRUE(held.listeners.stop(10s)) << "once the request is done, the stop completes";
}

}  // namespace
}  // namespace quillmere::backend
