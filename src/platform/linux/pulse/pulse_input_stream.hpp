#pragma once
// A record stream on one Pulse source, pinned to that source's format, rate and channels, in
// 10 ms fragments (the server's default would be 2 s).

#include <memory>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"

namespace quillmere {

class PulseInputStream final : public InputStream {
 public:
  static std::expected<std::unique_ptr<InputStream>, std::string> open(std::shared_ptr<PulseConnection> connection,
                                                                       const std::string& source,
                                                                       const InputConfig& config,
                                                                       InputDataCallback on_data,
                                                                       StreamErrorCallback on_error);
  ~PulseInputStream() override;
  std::expected<void, std::string> play() override;

 private:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, const InputConfig& config, InputDataCallback on_data,
                   StreamErrorCallback on_error);
  std::expected<void, std::string> connect(const std::string& source);
  static void on_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  void deliver(const void* data, std::size_t bytes);
  void fail();

  std::shared_ptr<PulseConnection> connection_;
  InputConfig config_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool connecting_ = true;
  bool failed_ = false;
  std::vector<std::byte> aligned_;  // for a fragment that is not aligned to its sample type
};

}  // namespace quillmere
