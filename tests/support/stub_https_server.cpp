#include "support/stub_https_server.hpp"

#include <csignal>
#include <stdexcept>

#include "support/test_certificates.hpp"

namespace quillmere::test {

StubHttpsServer::StubHttpsServer(const Routes& add_routes) {
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto& certificates = test_certificates();
  server_ = std::make_unique<httplib::SSLServer>(certificates.cert_file.c_str(), certificates.key_file.c_str());
  if (!server_->is_valid()) throw std::runtime_error("the stub server cannot load the test certificate");
  add_routes(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("the stub server cannot bind a port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

StubHttpsServer::~StubHttpsServer() {
  server_->stop();
  thread_.join();
}

StubHttpsServer::Routes answer_all(StubHttpsServer::Handler handler) {
  return [handler = std::move(handler)](httplib::Server& server) {
    server.Get(".*", handler);
    server.Post(".*", handler);
  };
}

}  // namespace quillmere::test
