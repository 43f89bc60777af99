#pragma once
// An HTTPS server on a free port (test certificates) with routes of the test's own, for answers
// the real backend never gives and for looking at what a client sent.

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillmere::test {

class StubHttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using Routes = std::function<void(httplib::Server&)>;

  explicit StubHttpsServer(const Routes& add_routes);
  ~StubHttpsServer();
  StubHttpsServer(const StubHttpsServer&) = delete;
  StubHttpsServer& operator=(const StubHttpsServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "https://localhost:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// Routes that answer every GET and POST with `handler`.
StubHttpsServer::Routes answer_all(StubHttpsServer::Handler handler);

}  // namespace quillmere::test
