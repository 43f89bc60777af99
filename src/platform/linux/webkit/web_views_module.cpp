// The entry point of quillmere-webview.so: the program's web views, on one WebKit context.

#include <memory>
#include <vector>

#include "platform/linux/gtk/web_views.hpp"
#include "platform/linux/webkit/web_automation.hpp"
#include "platform/linux/webkit/web_context.hpp"
#include "platform/linux/webkit/web_window.hpp"

namespace quillmere {
namespace {

class WebKitViews final : public WebViews {
 public:
  explicit WebKitViews(const WebViewsSetup& setup)
      : host_(setup.host), main_(setup.main), web_(setup.page, setup.automated) {
    if (!setup.automated) return;
    // The driver connects at once, before any window of ours is asked for.
    allow_automation(web_.context(), [this]() -> WebKitWebView* {
      auto window = host_.open_automation_window();
      return window ? std::static_pointer_cast<WebWindow>(window)->view() : nullptr;
    });
  }

  std::shared_ptr<PageWindow> build_window(const WindowBuilder& builder) override {
    std::erase_if(windows_, [](const std::weak_ptr<WebWindow>& window) { return window.expired(); });
    WebKitWebView* related = nullptr;
    for (const auto& weak : windows_) {
      if (auto window = weak.lock(); window && (related = window->view())) break;
    }
    auto window = WebWindow::build(host_, main_, web_, related, builder);
    windows_.push_back(window);
    return window;
  }

 private:
  PageWindowHost& host_;
  std::shared_ptr<MainThread> main_;
  WebContext web_;
  std::vector<std::weak_ptr<WebWindow>> windows_;  // in the order they were built
};

}  // namespace
}  // namespace quillmere

extern "C" {
extern const char quillmere_web_views_version[];
std::unique_ptr<quillmere::WebViews> quillmere_create_web_views(const quillmere::WebViewsSetup& setup);
}

const char quillmere_web_views_version[] = QUILLMERE_VERSION;

std::unique_ptr<quillmere::WebViews> quillmere_create_web_views(const quillmere::WebViewsSetup& setup) {
  return std::make_unique<quillmere::WebKitViews>(setup);
}
