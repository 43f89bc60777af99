#pragma once
// The desktop framework: the main loop, events to every web view, and the application's
// directories. Window and monitor operations are added next to these.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere {

class Framework {
 public:
  virtual ~Framework() = default;

  // Runs `job` on the main (event-loop) thread: directly when already there, else posted.
  virtual void run_on_main_thread(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;

  // Sends `event` with `payload` to every web view.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // `$XDG_DATA_HOME/app.quillmere`.
  virtual std::filesystem::path app_data_dir() const = 0;
};

}  // namespace quillmere
