#pragma once
// The one WebKit web context of the process, with the page's URI scheme and the shared view
// settings. Made when the first window needs it (it costs tens of megabytes). Main thread only.

#include <webkit2/webkit2.h>

#include "platform/linux/gtk/asset_table.hpp"

namespace quillmere {

class WebContext {
 public:
  // `automated`: the views are made for WebKit's automation (see web_automation.hpp).
  WebContext(AssetTable assets, bool automated);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* context() const { return context_; }
  WebKitSettings* settings() const { return settings_; }
  bool automated() const { return automated_; }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);

  AssetTable assets_;
  bool automated_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
};

}  // namespace quillmere
