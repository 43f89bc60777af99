#pragma once
// One HTTPS server per listening address, all with the same routes and certificate, each served
// by its own workers; stopped together, waiting a bounded time for the requests in flight.
// httplib's own stop() would not do: a worker drops, unanswered, a connection it took up before
// the stop but had not yet read a request from. Shutting the listening socket down ends the
// accepting instead, and every connection taken up is served.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::backend {

class Listeners {
 public:
  // Called once each server is set up, before it is bound.
  using Prepare = std::function<void(httplib::SSLServer&)>;

  Listeners(std::filesystem::path cert, std::filesystem::path key, Prepare prepare);
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Binds every address to `port` (0: a free one, the same for all) and returns the port. An
  // address this machine does not have is passed over with a warning while another one binds;
  // any other failure is the error.
  std::expected<int, std::string> bind(const std::vector<std::string>& hosts, int port);

  // Each bound server, to add its routes before start().
  void for_each(const std::function<void(httplib::Server&)>& visit);

  // Accepts connections on every bound address, each on a thread of its own; `on_failure` runs
  // on that thread when one stops accepting by itself.
  void start(std::function<void()> on_failure);

  // No new connections from now on; true once every request in flight has been answered, false
  // when some are still running after `limit`.
  bool stop(std::chrono::milliseconds limit);

  // The addresses listened on, as "127.0.0.1:8443, [::1]:8443".
  std::string describe() const;

 private:
  struct Bound {
    std::unique_ptr<httplib::SSLServer> server;
    std::string host;
    int socket = -1;       // the listening one
    bool ended = false;    // its thread has returned, and the socket may be closed
    bool stopped = false;  // shut down by stop()
  };

  std::filesystem::path cert_;
  std::filesystem::path key_;
  Prepare prepare_;
  int port_ = 0;
  std::vector<Bound> bound_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmere::backend
