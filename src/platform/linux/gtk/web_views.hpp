#pragma once
// What the framework and the web-view module (quillmere-webview.so, loaded with the first window)
// share. WebKit maps tens of megabytes as soon as it is linked; the program itself links none of
// it, and nothing here includes it. The module takes everything else from the program: its
// logger, its main thread, its page.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/gtk/asset_table.hpp"
#include "platform/window.hpp"

namespace quillmere {

class MainThread;

// A window showing the embedded page.
class PageWindow : public Window {
 public:
  // Runs `script` in the page; any thread, without waiting for it. `may_reshape`: what it changes
  // can change the outline a shaped window is cut to.
  virtual void evaluate_script(std::string script, bool may_reshape = true) = 0;
  // The X11 window id (the native handle).
  virtual std::expected<unsigned long, std::string> x11_window_id() = 0;

  // Main thread.
  virtual std::string page_uri() const = 0;
  virtual void destroy() = 0;
};

// The answer to one call from a page. Main thread only, its end too.
class PageAnswer {
 public:
  virtual ~PageAnswer() = default;
  virtual void send(const std::string& text) = 0;
};

// What the module's windows tell the framework, on the main thread.
class PageWindowHost {
 public:
  // `message` is the call as the page's bridge sent it; none when it was not text.
  virtual void on_page_call(PageWindow& window, std::optional<std::string> message,
                            std::shared_ptr<PageAnswer> answer) = 0;
  virtual void on_window_destroyed(const std::string& label) = 0;
  // A window for the automation session that asks for one; null when it cannot be made.
  virtual std::shared_ptr<PageWindow> open_automation_window() = 0;

 protected:
  ~PageWindowHost() = default;
};

// The module's side: the one web context, made at once, and the windows built on it. Main
// thread only.
class WebViews {
 public:
  virtual ~WebViews() = default;
  virtual std::shared_ptr<PageWindow> build_window(const WindowBuilder& builder) = 0;
};

struct WebViewsSetup {
  PageWindowHost& host;
  std::shared_ptr<MainThread> main;
  AssetTable page;
  // WebKitWebDriver started the program: sessions may drive the views.
  bool automated;
};

// The module's two symbols. The version (the program's, a C string) is read before the entry is
// called: a module left from another version may not agree with these declarations.
inline constexpr const char* web_views_version_symbol = "quillmere_web_views_version";
inline constexpr const char* web_views_entry_symbol = "quillmere_create_web_views";
using CreateWebViews = std::unique_ptr<WebViews> (*)(const WebViewsSetup& setup);

}  // namespace quillmere
