/*
 * Hands out the one cached connection while its context is ready, and otherwise connects afresh
 * under the mutex, so concurrent callers share a single attempt.
 */
#include "platform/linux/pulse/pulse_shared_connection.hpp"

#include <thread>

namespace quillmere {

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseSharedConnection::get() {
  std::shared_ptr<PulseConnection> dropped;  // torn down after the lock is released
  const std::lock_guard lock(mutex_);
  if (connection_) {
    const auto held = connection_->lock();
    if (connection_->connected()) return connection_;
  }
  dropped = std::move(connection_);
  auto connected = PulseConnection::connect();
  if (connected) connection_ = *connected;
  return connected;
}

void PulseSharedConnection::connect_in_background() {
  // The thread holds a reference, so the object outlives it.
  std::thread([self = shared_from_this()] { static_cast<void>(self->get()); }).detach();
}

}  // namespace quillmere
