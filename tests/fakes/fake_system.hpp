#pragma once
// System with settable answers; keeps the addresses it was asked to open.

#include <string>
#include <vector>

#include "platform/system.hpp"

namespace quillmere {

class FakeSystem : public System {
 public:
  std::expected<void, std::string> microphone;
  bool trusted = true;
  std::expected<void, std::string> open_result;  // what open_url answers
  std::vector<std::string> opened_urls;

  std::expected<void, std::string> microphone_access() override { return microphone; }
  bool accessibility_trusted() override { return trusted; }
  std::expected<void, std::string> open_url(std::string_view url) override {
    opened_urls.emplace_back(url);
    return open_result;
  }
};

}  // namespace quillmere
