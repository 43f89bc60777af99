#pragma once
// The program's one connection to the audio server, made on first use and kept: the microphone
// check and each capture after it use it in turn, so that a start connects at most once and never
// waits for a teardown (which joins the connection's thread). An idle connection wakes nobody. A
// connection the server has dropped (it restarted, say) is replaced by a new one on the next use.

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/pulse/pulse_connection.hpp"

namespace quillmere {

class PulseSharedConnection : public std::enable_shared_from_this<PulseSharedConnection> {
 public:
  std::expected<std::shared_ptr<PulseConnection>, std::string> get();
  // Connects on a thread of its own, so that even the first start finds the connection made; a
  // get() meanwhile waits for that connection rather than making a second one.
  void connect_in_background();

 private:
  std::mutex mutex_;
  std::shared_ptr<PulseConnection> connection_;
};

}  // namespace quillmere
