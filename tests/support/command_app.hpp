#pragma once
// The engine's application of fakes with its data directory in a fresh temporary directory and
// the page's handler installed, called as the page calls it.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "fakes/fake_app.hpp"
#include "platform/hotkey_accelerator.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {

// Made before the application, which keeps its files there.
struct CommandAppDir {
  quillmere::test::TempDir data_dir;
};

struct CommandApp : CommandAppDir, FakeApp {
  explicit CommandApp(bool has_bundle = true, bool grants_notifications = true) : FakeApp(data_dir.path()) {
    notifier = std::make_shared<FakeNotifier>(has_bundle, grants_notifications);
    app->services.notifier = notifier;
    install_command_handler(handle);
  }

  // Calls `name` as the page does and waits for its answer, which a task sends later.
  CommandResult call(const std::string& name, nlohmann::json args = nlohmann::json::object()) const {
    auto answer = framework->call_command(name, std::move(args));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer";
      return std::unexpected(std::string("no answer"));
    }
    return answer.get();
  }

  bool registered(std::string_view accelerator) const {
    auto parsed = parse_accelerator(accelerator);
    return parsed && shortcuts->is_registered(*parsed);
  }
};

}  // namespace quillmere::test
