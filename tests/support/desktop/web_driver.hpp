#pragma once
// Drives the program's own web views through WebKitWebDriver: the driver starts the program as
// its browser (which then allows WebKit's automation), and each window of the program is a
// browsing context the test switches to, reads with scripts, clicks and photographs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace httplib {
class Client;
}

namespace quillmere::test {

class WebDriver {
 public:
  // Starts WebKitWebDriver and a session whose browser is `program`; the program inherits this
  // process's environment.
  explicit WebDriver(const std::filesystem::path& program);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // The program the driver started; -1 when it is not running.
  pid_t program_pid() const;

  // The browsing contexts: every web view the program has open.
  std::vector<std::string> handles();
  void switch_to(const std::string& handle);
  // Switches to the context whose page route is `hash` ("#settings") once one is open.
  bool switch_to_route(const std::string& hash, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Runs `body` as a function in the page; its arguments are `args`; its return value comes back.
  nlohmann::json execute(const std::string& body, const nlohmann::json& args = nlohmann::json::array());
  // Whether the script `condition` returns true within `limit`.
  bool wait_until(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The element matching the selector (CSS, or "xpath"), clicked as the user would.
  void click(const std::string& selector, const std::string& using_strategy = "css selector");
  // Types `text` into the element matching the CSS selector.
  void type(const std::string& selector, const std::string& text);
  // The page as the view draws it, as a PNG file.
  void screenshot(const std::filesystem::path& file);

 private:
  nlohmann::json call(const std::string& method, const std::string& path,
                      const nlohmann::json& body = nlohmann::json::object());

  std::optional<ChildProcess> driver_;
  std::unique_ptr<httplib::Client> http_;
  std::string session_;
};

// Where the real-view tests keep their screenshots: QM_SCREENSHOT_DIR when set, else a folder in
// the system temporary directory.
std::filesystem::path screenshot_dir();

}  // namespace quillmere::test
