#pragma once
// The desktop framework on GTK 3: the GTK main loop on the thread that created it, web-view
// windows by label on the embedded page (built by the web-view module, loaded with the first),
// page commands and events.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>

#include "platform/framework.hpp"
#include "platform/linux/gtk/asset_table.hpp"
#include "platform/linux/gtk/web_views.hpp"

namespace quillmere {

class MainThread;

class GtkFramework final : public Framework, public PageWindowHost {
 public:
  // Call on the process's main thread; it becomes the main (event-loop) thread. Destroy it there
  // too.
  static std::expected<std::shared_ptr<GtkFramework>, std::string> create(AssetTable page);
  ~GtkFramework() override;

  void run_on_main_thread(std::function<void()> job) override;
  bool is_main_thread() const override;

  int run(RunEventHandler on_event) override;
  void request_exit(int code) override;
  [[noreturn]] void exit(int code) override;
  std::expected<void, std::string> restart() override;

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowBuilder& builder) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;

  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;

  void set_command_handler(CommandHandler handler) override;
  std::shared_ptr<CommandReply> defer_reply() override;

  void emit(std::string_view event, const nlohmann::json& payload) override;

  std::filesystem::path app_data_dir() const override;

  // Whether the web-view module, and with it WebKit's memory and its web context, has been
  // loaded yet.
  bool web_context_created() const;

  // Called by the windows, on the main thread.
  void on_page_call(PageWindow& window, std::optional<std::string> message,
                    std::shared_ptr<PageAnswer> answer) override;
  void on_window_destroyed(const std::string& label) override;
  std::shared_ptr<PageWindow> open_automation_window() override;

 private:
  struct PendingCall;

  explicit GtkFramework(AssetTable page);
  std::expected<std::shared_ptr<Window>, std::string> create_window_now(const WindowBuilder& builder);
  std::expected<void, std::string> load_web_views();  // main thread
  void dispatch(RunEvent& event);
  void exit_requested(std::optional<int> code);

  AssetTable page_;
  std::shared_ptr<MainThread> main_;
  const bool automated_;
  std::unique_ptr<WebViews> web_;  // main thread
  std::atomic<bool> web_created_ = false;
  GMainLoop* loop_ = nullptr;  // main thread; set while run() runs
  RunEventHandler on_event_;   // main thread
  int exit_code_ = 0;
  bool tearing_down_ = false;
  PendingCall* current_call_ = nullptr;  // main thread; set while the command handler runs
  int automation_views_ = 0;             // main thread

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<PageWindow>, std::less<>> windows_;
  CommandHandler command_handler_;
};

}  // namespace quillmere
