/*
 * Runs WebKitWebDriver as a child on a free local port and speaks its JSON protocol over HTTP,
 * with the program as the session's browser. The constructor waits for the driver's /status, then
 * opens a session; every later request goes through call, which puts the session prefix on the
 * path and unwraps the reply's "value". The destructor ends the session, then the driver, then any
 * program still running. program_pid finds the program as the driver's child in /proc.
 */
#include "support/desktop/web_driver.hpp"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"

namespace quillmere::test {

namespace {

using namespace std::chrono_literals;

// Packs six bits per alphabet character into `buffer` and emits a byte whenever eight or more are
// held; padding '=' and line breaks are skipped. For example, "TWE=" gives 'T'=19 and 'W'=22,
// twelve bits, emitting 77 ('M'); then 'E'=4 leaves ten bits, emitting 97 ('a').
std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto value = alphabet.find(c);
    if (value == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return bytes;
}

}  // namespace

WebDriver::WebDriver(const std::filesystem::path& program) {
  const int port = free_port();
  driver_.emplace(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)});
  http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  http_->set_read_timeout(60s);
  // Any answer to /status counts as started; a failure to connect keeps polling for up to 10 s.
  if (!eventually([&] { return static_cast<bool>(http_->Get("/status")); }, 10s)) {
    throw std::runtime_error("WebKitWebDriver did not start");
  }
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", nlohmann::json::array()}}}}}}}};
  // session_ is still empty here, so call sends this to "/session" itself rather than under a
  // session.
  session_ = call("POST", "/session", capabilities).at("sessionId").get<std::string>();
}

WebDriver::~WebDriver() {
  // Ending the session should end the program; one that outlives its driver is stopped here, by
  // its own PID, so it holds nothing of the test's (its output, the display) afterwards.
  const pid_t started = program_pid();
  if (!session_.empty()) http_->Delete("/session/" + session_);
  driver_.reset();
  // Signal 0 only tests whether the process exists; after SIGTERM this waits up to 5 s for it to
  // be gone.
  if (started > 0 && ::kill(started, 0) == 0) {
    ::kill(started, SIGTERM);
    eventually([&] { return ::kill(started, 0) != 0; }, 5s);
  }
}

nlohmann::json WebDriver::call(const std::string& method, const std::string& path, const nlohmann::json& body) {
  const std::string url = session_.empty() ? path : "/session/" + session_ + path;
  // Any method other than "GET" is sent as a POST with the JSON body.
  auto answer = method == "GET" ? http_->Get(url) : http_->Post(url, body.dump(), "application/json");
  if (!answer) throw std::runtime_error(method + " " + path + ": no answer from the driver");
  // Parsing without exceptions gives a discarded value on bad JSON, which is not an object and so
  // throws below.
  auto reply = nlohmann::json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || !reply.is_object()) {
    throw std::runtime_error(method + " " + path + ": " + std::to_string(answer->status) + " " + answer->body);
  }
  return reply["value"];
}

std::vector<std::string> WebDriver::handles() { return call("GET", "/window/handles").get<std::vector<std::string>>(); }

void WebDriver::switch_to(const std::string& handle) { call("POST", "/window", {{"handle", handle}}); }

bool WebDriver::switch_to_route(const std::string& hash, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        // The handles are listed afresh on each poll every 200 ms, so windows opened later are
        // found.
        for (const auto& handle : handles()) {
          try {
            switch_to(handle);
            if (execute("return location.hash") == hash) return true;
          } catch (const std::runtime_error&) {
            // closed since it was listed
          }
        }
        return false;
      },
      limit, 200ms);
}

nlohmann::json WebDriver::execute(const std::string& body, const nlohmann::json& args) {
  return call("POST", "/execute/sync", {{"script", body}, {"args", args}});
}

bool WebDriver::wait_until(const std::string& condition, std::chrono::milliseconds limit) {
  // Wrapping in Boolean makes any truthy result compare equal to true.
  return eventually([&] { return execute("return Boolean(" + condition + ")") == true; }, limit, 100ms);
}

void WebDriver::click(const std::string& selector, const std::string& using_strategy) {
  const auto element = call("POST", "/element", {{"using", using_strategy}, {"value", selector}});
  // The element reference is an object with one member whose value is the element's id.
  call("POST", "/element/" + element.begin().value().get<std::string>() + "/click");
}

void WebDriver::type(const std::string& selector, const std::string& text) {
  const auto element = call("POST", "/element", {{"using", "css selector"}, {"value", selector}});
  call("POST", "/element/" + element.begin().value().get<std::string>() + "/value", {{"text", text}});
}

pid_t WebDriver::program_pid() const {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    // The first four fields of /proc/<pid>/stat are the pid, the name in parentheses, the state
    // and the parent pid; entries that are not processes fail to parse and are skipped.
    if (stat >> pid >> name >> state >> parent && parent == driver_->pid() && name == "(quillmere)") {
      return std::stoi(pid);
    }
  }
  return -1;
}

void WebDriver::screenshot(const std::filesystem::path& file) {
  // The driver returns the PNG as base64 text.
  write_file(file, base64_decode(call("GET", "/screenshot").get<std::string>()));
}

std::filesystem::path screenshot_dir() {
  const char* dir = std::getenv("QM_SCREENSHOT_DIR");
  std::filesystem::path path = dir ? dir : std::filesystem::temp_directory_path() / "quillmere-real-view";
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace quillmere::test
