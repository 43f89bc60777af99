#pragma once
// System with settable answers; counts the permission requests it was asked.

#include "platform/system.hpp"

namespace quillmere {

class FakeSystem : public System {
 public:
  std::expected<MicrophoneStatus, std::string> microphone = MicrophoneStatus::Authorized;
  std::optional<bool> request_answer = true;  // nothing: the user never answers
  int microphone_requests = 0;
  std::chrono::seconds last_request_timeout{0};

  std::expected<MicrophoneStatus, std::string> microphone_status() override { return microphone; }
  std::optional<bool> microphone_request(std::chrono::seconds timeout) override {
    ++microphone_requests;
    last_request_timeout = timeout;
    return request_answer;
  }
};

}  // namespace quillmere
