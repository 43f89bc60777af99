#include "lib/lib.hpp"

#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <spdlog/spdlog.h>

#include "app/app_config.hpp"
#include "app/state.hpp"
#include "commands/commands.hpp"
#include "hotkey/hotkey_commands.hpp"
#include "logging/logging.hpp"
#include "platform/app_context.hpp"
#include "platform/common/store.hpp"
#include "platform/single_instance.hpp"
#include "util/runtime.hpp"
#include "util/semver.hpp"

namespace quillmere::lib {

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
  spdlog::error("{}", text);
  spdlog::default_logger()->flush();
  std::_Exit(101);
}

// The context the build generated; broken constants are an error.
std::expected<AppContext, std::string> checked_context() {
  const AppContext& context = app_context();
  if (!parse_version(context.version)) return std::unexpected("invalid version '" + context.version + "'");
  for (const auto& endpoint : context.updater.endpoints) {
    if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) {
      return std::unexpected("invalid updater endpoint '" + endpoint + "'");
    }
  }
  return context;
}

// Ends the process when the context cannot be built.
void* build_context(void* result) {
  pthread_setname_np(pthread_self(), "app-context");
  auto context = checked_context();
  if (!context) fatal("the generated context failed during creation: " + context.error());
  static_cast<std::optional<AppContext>*>(result)->emplace(std::move(*context));
  return nullptr;
}

// The generated code asks for a deep stack, which the main thread may not have.
AppContext build_context_on_own_thread() {
  std::optional<AppContext> context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread{};
  const bool started = pthread_attr_setstacksize(&attributes, context_stack_size) == 0 &&
                       pthread_create(&thread, &attributes, build_context, &context) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*context);
}

}  // namespace

void on_run_event(const AppHandle& app, RunEvent& event) {
  if (event.kind() == RunEventKind::ready) {
    // A set-up that throws is a failed one: a program half set up would look alive and do nothing.
    std::expected<void, std::string> setup;
    try {
      setup = SetupHook{}(app);
    } catch (...) {
      setup = std::unexpected(describe_task_failure(std::current_exception()));
    }
    if (!setup) fatal("Failed to setup app: " + setup.error());
  } else if (event.kind() == RunEventKind::exit) {
    app.stores().save_all();
  }
  RunEventHandler{}(app, event);
}

void RunEventHandler::operator()(const AppHandle&, RunEvent& event) const {
  if (event.kind() == RunEventKind::exit_requested) event.prevent_exit();
}

void SecondInstanceHandler::operator()(const AppHandle& app, std::vector<std::string> args, std::string) const {
  if (const auto command = HotkeyManager::find_launch_command(args)) HotkeyManager::run_launch_command(app, *command);
}

int run(Platform& platform) {
  logging::init([&platform] { platform.install_log_bridge(); });
  const AppContext context = build_context_on_own_thread();

  // The single instance comes first among the plugins: a launch that is handed over ends
  // before it touches the desktop.
  const auto args = platform.command_line();
  const auto command = HotkeyManager::find_launch_command(args);
  auto instance = platform.claim_single_instance(context);
  if (!instance) fatal("error while running the application: " + instance.error());
  if (!*instance) return 0;
  // A command is for the running instance; it does not start one.
  if (command) {
    spdlog::error("{} is not running: start it first, then `{} {}` acts on it", app_config().app.name,
                  std::filesystem::path(args.front()).filename().string(),
                  HotkeyManager::launch_command_flag(*command));
    spdlog::default_logger()->flush();
    return 1;
  }

  auto app = std::make_shared<App>();
  app->state = std::make_shared<AppState>();
  auto services = platform.build_services(context);
  if (!services) fatal("error while running the application: " + services.error());
  app->services = std::move(*services);
  const AppHandle handle(app);

  install_command_handler(handle);
  (*instance)->serve([handle](SecondLaunch launch) {
    handle.framework().run_on_main_thread(
        [handle, launch = std::move(launch)] { SecondInstanceHandler{}(handle, launch.args, launch.cwd); });
  });
  return handle.framework().run([handle](RunEvent& event) { on_run_event(handle, event); });
}

}  // namespace quillmere::lib
