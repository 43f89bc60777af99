#pragma once
// System with settable answers; counts the permission requests it was asked and keeps the
// addresses it was asked to open.

#include <string>
#include <vector>

#include "platform/system.hpp"

namespace quillmere {

class FakeSystem : public System {
 public:
  std::expected<MicrophoneStatus, std::string> microphone = MicrophoneStatus::Authorized;
  std::optional<bool> request_answer = true;  // nothing: the user never answers
  int microphone_requests = 0;
  std::chrono::seconds last_request_timeout{0};
  bool trusted = true;
  std::expected<void, std::string> open_result;  // what open_url answers
  std::vector<std::string> opened_urls;

  std::expected<MicrophoneStatus, std::string> microphone_status() override { return microphone; }
  std::optional<bool> microphone_request(std::chrono::seconds timeout) override {
    ++microphone_requests;
    last_request_timeout = timeout;
    return request_answer;
  }
  bool accessibility_trusted() override { return trusted; }
  std::expected<void, std::string> open_url(std::string_view url) override {
    opened_urls.emplace_back(url);
    return open_result;
  }
};

}  // namespace quillmere
