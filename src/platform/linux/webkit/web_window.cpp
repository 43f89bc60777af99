/*
 * Builds and drives one GTK window that holds a WebKit view on the embedded page. build creates
 * the window. Then load sets up the bridge script, its reply handler and the view, and apply maps
 * the builder's options onto GTK. A destroy handler then nulls the widget pointers and tells the
 * owner. The public operations go through on_main, which runs them on the main thread with a
 * strong reference and fails once window_ is null; evaluate_script is posted the same way and may
 * ask content_shape for a new snapshot.
 */
#include "platform/linux/webkit/web_window.hpp"

#include <cmath>
#include <optional>

#include <gdk/gdkx.h>

#include "platform/linux/glib/main_thread.hpp"
#include "platform/linux/gtk/page_bridge.hpp"
#include "platform/linux/wayland/session_environment.hpp"
#include "platform/linux/webkit/content_shape.hpp"
#include "platform/linux/webkit/web_context.hpp"

namespace quillmere {

namespace {

// Rounds to the nearest integer, halves away from zero: 99.5 gives 100 and -0.5 gives -1.
int points(double value) { return static_cast<int>(std::lround(value)); }

// A fresh X server timestamp, so the window manager's focus-stealing prevention treats the
// request as the user's own.
void present(GtkWidget* window) {
  // GDK_CURRENT_TIME stays for a window that is not yet realized or is not on X11.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* native = gtk_widget_get_window(window);
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
  gtk_window_present_with_time(GTK_WINDOW(window), time);
}

// The windows show only the embedded page; anything else would get the command bridge.
gboolean keep_to_page(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Responses are left to WebKit; new-window requests always fall through to the ignore below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A prefix test on the whole URI: a URI starting with page_origin goes ahead, and any other
    // URI, or a null one, is ignored.
    if (uri && std::string_view(uri).starts_with(page_origin)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit the decision is made, so its default handling does not run.
  return TRUE;
}

// The reply to one message of the page's bridge, kept until it is sent.
class ScriptAnswer final : public PageAnswer {
 public:
  // Holds its own references to the reply and the JavaScript context, so the answer can be sent
  // after the signal handler has returned.
  ScriptAnswer(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  ~ScriptAnswer() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  ScriptAnswer(const ScriptAnswer&) = delete;
  ScriptAnswer& operator=(const ScriptAnswer&) = delete;

  void send(const std::string& text) override {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A message that is not a string yields nullopt, which is passed to on_page_call as it is.
std::optional<std::string> message_text(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  char* text = jsc_value_to_string(message);
  // Copied so that the GLib-allocated buffer can be freed here.
  std::string copy = text;
  g_free(text);
  return copy;
}

// Under XWayland the compositor places and focuses the program's managed windows itself (sway
// centres a notification window and gives it the focus), so a window that must never take the
// focus is left unmanaged there: it keeps its own place and the focus stays where it was.
bool unmanaged(const WindowBuilder& builder) {
  // All three conditions must hold: a notification type, not focusable, and a Wayland session;
  // otherwise the window is an ordinary toplevel.
  return builder.type == WindowType::notification && !builder.focusable &&
         is_wayland_session(SessionEnvironment::from_process());
}

}  // namespace

WebWindow::WebWindow(PageWindowHost& owner, std::shared_ptr<MainThread> main, std::string label)
    : owner_(owner), main_(std::move(main)), label_(std::move(label)) {}

WebWindow::~WebWindow() = default;

std::shared_ptr<WebWindow> WebWindow::build(PageWindowHost& owner, std::shared_ptr<MainThread> main, WebContext& web,
                                            WebKitWebView* related, const WindowBuilder& builder) {
  // The constructor is private, so make_shared cannot reach it; the shared_ptr exists before any
  // handler calls shared_from_this.
  std::shared_ptr<WebWindow> self(new WebWindow(owner, std::move(main), builder.label));
  self->window_ = gtk_window_new(unmanaged(builder) ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  // load must come before apply, because apply sizes and colours view_, which load creates.
  self->load(web, related, builder);
  self->apply(builder);
  g_signal_connect(self->window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& window = *static_cast<WebWindow*>(data);
                     // Keeps this object alive through the owner's callback, which may drop the
                     // last other reference.
                     auto keep = window.shared_from_this();
                     // Nulling window_ here makes every later on_main or evaluate_script call find
                     // the window closed.
                     window.forget_widgets();
                     window.owner_.on_window_destroyed(window.label_);
                   }),
                   self.get());
  // The view is shown on its own, so showing the window later reveals it, even for a window built
  // invisible.
  gtk_widget_show(GTK_WIDGET(self->view_));
  if (builder.visible) {
    gtk_widget_show(self->window_);
    // A window is presented only when it is both asked for and allowed focus; otherwise it is only
    // shown.
    if (builder.focused && builder.focusable) present(self->window_);
  }
  return self;
}

void WebWindow::load(WebContext& web, WebKitWebView* related, const WindowBuilder& builder) {
  content_ = webkit_user_content_manager_new();
  const std::string bridge = bridge_script(label_);
  const std::string pattern = std::string(page_origin) + "*";
  // A null-terminated allow list: the bridge is injected only into top frames whose URI starts
  // with page_origin.
  const char* allowed[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Messages to this handler carry a reply object; the handler returns TRUE because a ScriptAnswer
  // takes charge of the reply.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge_handler_name, nullptr);
  // The detailed signal name limits the connection to messages for bridge_handler_name.
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto& window = *static_cast<WebWindow*>(data);
                     // The answer keeps its own reference to the reply, so on_page_call may answer
                     // later from wherever it keeps the shared pointer.
                     window.owner_.on_page_call(window, message_text(message),
                                                std::make_shared<ScriptAnswer>(reply, jsc_value_get_context(message)));
                     return TRUE;
                   }),
                   this);

  // A related view shares its web process: each process costs well over 100 MB. It also takes its
  // automation flag from the view it is related to.
  GObject* view =
      related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                   web.settings(), "user-content-manager", content_, nullptr))
              : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.context(), "settings",
                                                   web.settings(), "user-content-manager", content_,
                                                   "is-controlled-by-automation", gboolean{web.automated()}, nullptr));
  view_ = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(keep_to_page), nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  std::string_view route = builder.route;
  // One leading slash is dropped, so the routes "/settings" and "settings" load the same URI.
  if (route.starts_with('/')) route.remove_prefix(1);
  webkit_web_view_load_uri(view_, (std::string(page_origin) + std::string(route)).c_str());
}

void WebWindow::apply(const WindowBuilder& builder) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, builder.title.c_str());
  gtk_window_set_decorated(window, builder.decorations);
  gtk_window_set_resizable(window, builder.resizable);
  const int width = points(builder.inner_size.width);
  const int height = points(builder.inner_size.height);
  // A resizable window only starts at this size; a fixed one puts the size request on the view,
  // and the window wraps it.
  if (builder.resizable) {
    gtk_window_set_default_size(window, width, height);
  } else {
    // A fixed window takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  }
  // centered takes precedence over an explicit position.
  if (builder.centered) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (builder.position) {
    gtk_window_move(window, points(builder.position->x), points(builder.position->y));
  }
  gtk_window_set_keep_above(window, builder.always_on_top);
  gtk_window_set_accept_focus(window, builder.focusable);
  gtk_window_set_focus_on_map(window, builder.focusable && builder.focused);
  gtk_window_set_skip_taskbar_hint(window, builder.skip_taskbar);
  // The skip_taskbar flag drives both the taskbar hint and the pager hint.
  gtk_window_set_skip_pager_hint(window, builder.skip_taskbar);
  if (builder.type == WindowType::notification) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (builder.transparent) {
    // Without an RGBA visual the default visual stays; content_shape still cuts the window when no
    // compositor is running.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, rgba);
    // App-paintable, so GTK draws no theme background under the clear page.
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    content_shape::follow(window_, view_);
  }
}

void WebWindow::forget_widgets() {
  if (content_) {
    // Disconnects the bridge handler registered with this object as data, so no page call reaches
    // a destroyed window.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  // GTK destroys the widgets itself; here only the pointers are forgotten.
  window_ = nullptr;
  view_ = nullptr;
  content_ = nullptr;
}

void WebWindow::destroy() {
  // Does nothing once window_ is null; destroying the window fires the destroy handler that nulls
  // it.
  if (window_) gtk_widget_destroy(window_);
}

std::string WebWindow::page_uri() const {
  // Empty before a view exists or after the window is destroyed.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

template <class T, class F>
std::expected<T, std::string> WebWindow::on_main(F op) {
  // The strong reference keeps this object alive until the call runs, even if every other owner
  // lets go.
  return main_->call<T>([self = shared_from_this(), op]() -> std::expected<T, std::string> {
    // Checked on the main thread, where window_ changes; a hide after a close, for example,
    // returns this error.
    if (!self->window_) return std::unexpected("the window is closed");
    return op(*self);
  });
}

std::expected<void, std::string> WebWindow::show() {
  return on_main<void>([](WebWindow& w) -> std::expected<void, std::string> {
    gtk_widget_show(w.window_);
    return {};
  });
}

std::expected<void, std::string> WebWindow::hide() {
  return on_main<void>([](WebWindow& w) -> std::expected<void, std::string> {
    gtk_widget_hide(w.window_);
    return {};
  });
}

std::expected<void, std::string> WebWindow::set_focus() {
  return on_main<void>([](WebWindow& w) -> std::expected<void, std::string> {
    present(w.window_);
    return {};
  });
}

std::expected<void, std::string> WebWindow::close() {
  return on_main<void>([](WebWindow& w) -> std::expected<void, std::string> {
    w.destroy();
    return {};
  });
}

std::expected<void, std::string> WebWindow::set_position(LogicalPosition position) {
  return on_main<void>([position](WebWindow& w) -> std::expected<void, std::string> {
    gtk_window_move(GTK_WINDOW(w.window_), points(position.x), points(position.y));
    return {};
  });
}

std::expected<bool, std::string> WebWindow::is_visible() {
  return on_main<bool>(
      [](WebWindow& w) -> std::expected<bool, std::string> { return gtk_widget_get_visible(w.window_) != FALSE; });
}

std::expected<unsigned long, std::string> WebWindow::x11_window_id() {
  return on_main<unsigned long>([](WebWindow& w) -> std::expected<unsigned long, std::string> {
    // Realizing creates the native window, so an id exists even for a window never shown.
    gtk_widget_realize(w.window_);
    GdkWindow* native = gtk_widget_get_window(w.window_);
    // Under a Wayland backend GDK has no X window to give.
    if (!native || !GDK_IS_X11_WINDOW(native)) return std::unexpected("not an X11 window");
    return gdk_x11_window_get_xid(native);
  });
}

void WebWindow::evaluate_script(std::string script, bool may_reshape) {
  // Runs at once when already on the main thread and is posted otherwise; the caller waits for no
  // result.
  main_->run_or_post([self = shared_from_this(), script = std::move(script), may_reshape] {
    // A destroyed window drops the script.
    if (!self->view_) return;
    // No callback is given, so neither the result nor any error is collected.
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    // A script that may change what the page draws asks for a new shape; a window that
    // content_shape does not follow ignores the request.
    if (may_reshape) content_shape::page_changed(self->window_);
  });
}

}  // namespace quillmere
