/*
 * Lets WebKit's automation start sessions on a context, and answers each session's request for a
 * new view with the view that the caller's open_view returns. allow_automation keeps the callback
 * in an AutomationHooks owned by the signal connection. session_started names each session after
 * the product and connects the session's create-web-view signal to those hooks.
 */
#include "platform/linux/webkit/web_automation.hpp"

#include <spdlog/spdlog.h>

#include "platform/app_context.hpp"

namespace quillmere {

namespace {

struct AutomationHooks {
  std::function<WebKitWebView*()> open_view;
};

WebKitWebView* create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationHooks*>(data)->open_view();
}

void session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  spdlog::info("automation session {} started", webkit_automation_session_get_id(session));
  const auto& context = app_context();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Every session shares the same hooks; a null from open_view is handed back to WebKit as it is.
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> open_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives with the context, which lives as long as the process.
  auto* hooks = new AutomationHooks{std::move(open_view)};
  // The closure's destroy notify frees the hooks when the handler is disconnected or the context
  // is finalized.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(session_started), hooks,
      +[](gpointer data, GClosure*) { delete static_cast<AutomationHooks*>(data); }, GConnectFlags{});
}

}  // namespace quillmere
