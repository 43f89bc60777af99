#include "platform/linux/gtk/gtk_framework.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/app_context.hpp"
#include "platform/common/app_data_dir.hpp"
#include "platform/linux/glib/main_thread.hpp"
#include "platform/linux/gtk/page_bridge.hpp"
#include "platform/linux/gtk/web_views_loader.hpp"
#include "platform/linux/restart.hpp"
#include "platform/linux/x11/direct_rendering.hpp"

namespace quillmere {

namespace {

// WebKitWebDriver names its inspector address in WEBKIT_INSPECTOR_SERVER, and WebKit opens that
// server for every view anyway.
bool automation_requested() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && *server != '\0';
}

void flush_logs() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
}

// What is queued for the session bus goes out before the process ends at once: the reply to the
// menu click that asked for the exit, a notification just posted.
void flush_session_bus() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
}

// A page call answered later, from any thread; the answer is sent, and let go, on the main thread
// only.
class PageReply final : public CommandReply {
 public:
  PageReply(std::shared_ptr<MainThread> main, std::shared_ptr<PageAnswer> answer)
      : main_(std::move(main)), answer_(std::move(answer)) {}

  ~PageReply() override {
    if (!sent_.exchange(true)) deliver(reply_text(std::unexpected("the command ended without an answer")));
  }

  void send(CommandResult result) override {
    if (!sent_.exchange(true)) deliver(reply_text(result));
  }

 private:
  void deliver(std::string text) {
    main_->run_or_post([answer = std::move(answer_), text = std::move(text)] { answer->send(text); });
  }

  std::shared_ptr<MainThread> main_;
  std::shared_ptr<PageAnswer> answer_;
  std::atomic<bool> sent_ = false;
};

}  // namespace

struct GtkFramework::PendingCall {
  std::shared_ptr<PageAnswer> answer;
  std::shared_ptr<CommandReply> deferred;
};

std::expected<std::shared_ptr<GtkFramework>, std::string> GtkFramework::create(AssetTable page) {
  // Window placement, keep-above and focus rules need X11 (XWayland under a Wayland session).
  gdk_set_allowed_backends("x11");
  // GL in software is of no use to us; the web processes inherit the setting.
  if (!x11_direct_rendering()) g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the X11 display");
  return std::shared_ptr<GtkFramework>(new GtkFramework(page));
}

GtkFramework::GtkFramework(AssetTable page)
    : page_(page), main_(MainThread::create()), automated_(automation_requested()) {
  // The driver connects at once, before any window of ours would have loaded the web views.
  if (automated_) {
    if (auto loaded = load_web_views(); !loaded) spdlog::error("{}", loaded.error());
  }
}

std::expected<void, std::string> GtkFramework::load_web_views() {
  const auto places = web_views_module_places(own_program_path());
  const auto start = std::chrono::steady_clock::now();
  auto loaded = quillmere::load_web_views(places, WebViewsSetup{*this, main_, page_, automated_});
  if (!loaded) return std::unexpected(loaded.error());
  spdlog::info("web views loaded in {} ms",
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  web_ = std::move(*loaded);
  web_created_ = true;
  return {};
}

std::shared_ptr<PageWindow> GtkFramework::open_automation_window() {
  WindowBuilder builder;
  builder.label = "automation-" + std::to_string(++automation_views_);
  builder.route = "index.html";
  builder.title = app_context().product_name;
  auto window = create_window_now(builder);
  if (!window) {
    spdlog::error("automation view failed: {}", window.error());
    return nullptr;
  }
  return std::static_pointer_cast<PageWindow>(*window);
}

GtkFramework::~GtkFramework() {
  tearing_down_ = true;
  main_->set_open(false);
  if (!main_->is_current()) {
    // GTK and WebKit abort when touched from another thread. A task that outlives the loop (the
    // tray animation of a recording quit midway) can drop the last handle: the process is ending
    // then, and the windows and web views are left to it.
    (void)web_.release();
    std::lock_guard lock(mutex_);
    (void)new auto(std::move(windows_));
    return;
  }
  std::vector<std::shared_ptr<PageWindow>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, window] : windows_) open.push_back(window);
  }
  for (auto& window : open) window->destroy();
  web_.reset();
}

void GtkFramework::run_on_main_thread(std::function<void()> job) { main_->run_or_post(std::move(job)); }

bool GtkFramework::is_main_thread() const { return main_->is_current(); }

int GtkFramework::run(RunEventHandler on_event) {
  if (!main_->is_current()) throw std::logic_error("the main loop must run on the main thread");
  on_event_ = std::move(on_event);
  loop_ = g_main_loop_new(nullptr, FALSE);
  exit_code_ = 0;
  main_->set_open(true);
  // Ahead of the jobs posted before the loop started.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        RunEvent ready(RunEventKind::ready);
        static_cast<GtkFramework*>(self)->dispatch(ready);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  main_->set_open(false);
  RunEvent ending(RunEventKind::exit, exit_code_);
  dispatch(ending);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  on_event_ = {};
  return exit_code_;
}

void GtkFramework::dispatch(RunEvent& event) {
  if (!on_event_) return;
  try {
    on_event_(event);
  } catch (const std::exception& e) {
    spdlog::error("run event handler failed: {}", e.what());
  }
}

void GtkFramework::exit_requested(std::optional<int> code) {
  if (!loop_) return;
  RunEvent request(RunEventKind::exit_requested, code);
  dispatch(request);
  if (request.exit_prevented()) return;
  exit_code_ = code.value_or(0);
  g_main_loop_quit(loop_);
}

void GtkFramework::request_exit(int code) {
  main_->run_or_post([this, code] { exit_requested(code); });
}

void GtkFramework::exit(int code) {
  flush_logs();
  flush_session_bus();
  std::_Exit(code);
}

std::expected<void, std::string> GtkFramework::restart() {
  return main_->call<void>([this]() -> std::expected<void, std::string> {
    RunEvent ending(RunEventKind::exit, 0);
    dispatch(ending);
    flush_logs();
    return exec_self();
  });
}

std::expected<std::shared_ptr<Window>, std::string> GtkFramework::create_window(const WindowBuilder& builder) {
  return main_->call<std::shared_ptr<Window>>([this, builder] { return create_window_now(builder); });
}

std::expected<std::shared_ptr<Window>, std::string> GtkFramework::create_window_now(const WindowBuilder& builder) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.contains(builder.label))
      return std::unexpected("a window with label '" + builder.label + "' already exists");
  }
  if (!web_) {
    if (auto loaded = load_web_views(); !loaded) return std::unexpected(loaded.error());
  }
  auto window = web_->build_window(builder);
  std::lock_guard lock(mutex_);
  windows_.emplace(builder.label, window);
  return window;
}

std::shared_ptr<Window> GtkFramework::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void GtkFramework::on_window_destroyed(const std::string& label) {
  bool none_left = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    none_left = windows_.empty();
  }
  if (none_left && !tearing_down_) exit_requested(std::nullopt);
}

std::expected<std::optional<Monitor>, std::string> GtkFramework::primary_monitor() {
  return main_->call<std::optional<Monitor>>([]() -> std::expected<std::optional<Monitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a configured primary output count the first monitor as primary.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{area.width * scale, area.height * scale, static_cast<double>(scale), area.x * scale, area.y * scale};
  });
}

void GtkFramework::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

std::shared_ptr<CommandReply> GtkFramework::defer_reply() {
  if (!main_->is_current() || !current_call_) throw std::logic_error("defer_reply() outside the command handler");
  if (!current_call_->deferred) {
    current_call_->deferred = std::make_shared<PageReply>(main_, current_call_->answer);
  }
  return current_call_->deferred;
}

void GtkFramework::on_page_call(PageWindow& window, std::optional<std::string> message,
                                std::shared_ptr<PageAnswer> answer) {
  auto reply = [&answer](const CommandResult& result) { answer->send(reply_text(result)); };
  if (!window.page_uri().starts_with(page_origin)) {
    reply(std::unexpected("commands are accepted only from the embedded page"));
    return;
  }
  std::expected<PageCall, std::string> call = std::unexpected("malformed command message");
  if (message) call = parse_page_call(*message);
  if (!call) {
    reply(std::unexpected(call.error()));
    return;
  }
  if (call->name == close_window_command) {
    std::shared_ptr<PageWindow> closing;
    {
      std::lock_guard lock(mutex_);
      const auto found = windows_.find(window.label());
      if (found != windows_.end() && found->second.get() == &window) closing = found->second;
    }
    reply(CommandResult(nullptr));
    if (closing) main_->post([closing] { closing->destroy(); });  // after the answer is out
    return;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = command_handler_;
  }
  if (!handler) {
    reply(std::unexpected("command " + call->name + " not found"));
    return;
  }

  PendingCall pending{answer, nullptr};
  PendingCall* outer = std::exchange(current_call_, &pending);
  CommandResult result;
  try {
    result = handler(call->name, std::move(call->args));
  } catch (const std::exception& e) {
    spdlog::error("command {} failed: {}", call->name, e.what());
    result = std::unexpected(std::string(e.what()));
  }
  current_call_ = outer;
  if (!pending.deferred) reply(result);
}

void GtkFramework::emit(std::string_view event, const nlohmann::json& payload) {
  // The level, 20 times a second while recording, moves the bars inside the indicator's pill and
  // never its outline: no new shape snapshot for it.
  const bool may_reshape = event != "audio-level";
  main_->run_or_post([this, script = event_script(event, payload), may_reshape] {
    std::vector<std::shared_ptr<PageWindow>> open;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, window] : windows_) open.push_back(window);
    }
    for (auto& window : open) window->evaluate_script(script, may_reshape);
  });
}

std::filesystem::path GtkFramework::app_data_dir() const {
  // The stores' directory, so the history never lands elsewhere (GLib would take a relative
  // XDG_DATA_HOME as it is); empty where the stores have none either.
  return resolve_app_data_dir().value_or(std::filesystem::path());
}

bool GtkFramework::web_context_created() const { return web_created_; }

}  // namespace quillmere
