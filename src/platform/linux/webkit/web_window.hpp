#pragma once
// One web-view window: a GtkWindow holding a WebKitWebView on the embedded page. The Window
// operations may be called from any thread; they run on the main thread.

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/gtk/web_views.hpp"

namespace quillmere {

class MainThread;
class WebContext;

class WebWindow final : public PageWindow, public std::enable_shared_from_this<WebWindow> {
 public:
  // Main thread. `related` (may be null) is a live view whose web process the new view shares.
  static std::shared_ptr<WebWindow> build(PageWindowHost& owner, std::shared_ptr<MainThread> main, WebContext& web,
                                          WebKitWebView* related, const WindowBuilder& builder);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> set_position(LogicalPosition position) override;
  std::expected<bool, std::string> is_visible() override;

  void evaluate_script(std::string script, bool may_reshape) override;
  std::expected<unsigned long, std::string> x11_window_id() override;

  // Main thread.
  WebKitWebView* view() const { return view_; }
  std::string page_uri() const override;
  void destroy() override;

 private:
  WebWindow(PageWindowHost& owner, std::shared_ptr<MainThread> main, std::string label);
  template <class T, class F>
  std::expected<T, std::string> on_main(F op);
  void apply(const WindowBuilder& builder);
  void load(WebContext& web, WebKitWebView* related, const WindowBuilder& builder);
  void forget_widgets();

  PageWindowHost& owner_;
  std::shared_ptr<MainThread> main_;
  std::string label_;
  // Main thread; null once the window is destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace quillmere
