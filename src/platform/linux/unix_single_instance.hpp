#pragma once
// The single instance over a lock file and a Unix socket beside it: the launch that holds the
// lock listens on the socket; a later launch finds the lock taken, sends its arguments and
// working directory through the socket and ends.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/single_instance.hpp"

namespace quillmere {

class UnixSingleInstance final : public SingleInstance {
 public:
  // Takes `dir`/`name`.lock and listens on `dir`/`name`.sock. Null when another instance holds
  // the lock: `launch` has then been handed to it. Both descriptors are close-on-exec, so neither
  // the programs we start nor a restart of our own program image inherit them.
  static std::expected<std::unique_ptr<UnixSingleInstance>, std::string> claim(const std::filesystem::path& dir,
                                                                               std::string_view name,
                                                                               const SecondLaunch& launch);

  ~UnixSingleInstance() override;
  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  void serve(SecondLaunchHandler handler) override;

 private:
  UnixSingleInstance(int lock_fd, int listen_fd, int wake_fd);
  void accept_launches(std::stop_token stop, const SecondLaunchHandler& handler);

  const int lock_fd_;
  const int listen_fd_;
  const int wake_fd_;  // an eventfd that ends the wait for connections
  std::jthread server_;
};

// The working directory, then each argument, every field ended by a NUL byte.
std::string encode_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_launch(std::string_view message);

}  // namespace quillmere
