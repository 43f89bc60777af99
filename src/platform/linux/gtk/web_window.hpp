#pragma once
// One web-view window: a GtkWindow holding a WebKitWebView on the embedded page. The Window
// operations may be called from any thread; they run on the main thread.

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window.hpp"

namespace quillmere {

class GtkFramework;
class MainThread;
class WebContext;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Main thread. `related` (may be null) is a live view whose web process the new view shares.
  static std::shared_ptr<WebWindow> build(GtkFramework& owner, std::shared_ptr<MainThread> main, WebContext& web,
                                          WebKitWebView* related, const WindowBuilder& builder);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> set_position(LogicalPosition position) override;
  std::expected<bool, std::string> is_visible() override;

  // Runs `script` in the page; any thread, without waiting for it. `may_reshape`: what it changes
  // can change the outline a shaped window is cut to.
  void evaluate_script(std::string script, bool may_reshape = true);
  // The X11 window id (the native handle).
  std::expected<unsigned long, std::string> x11_window_id();

  // Main thread.
  WebKitWebView* view() const { return view_; }
  std::string page_uri() const;
  void destroy();

 private:
  WebWindow(GtkFramework& owner, std::shared_ptr<MainThread> main, std::string label);
  template <class T, class F>
  std::expected<T, std::string> on_main(F op);
  void apply(const WindowBuilder& builder);
  void load(WebContext& web, WebKitWebView* related, const WindowBuilder& builder);
  void forget_widgets();

  GtkFramework& owner_;
  std::shared_ptr<MainThread> main_;
  std::string label_;
  // Main thread; null once the window is destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace quillmere
