#pragma once
// WebKit's automation (WebDriver) for the program's web views. It is allowed only when
// WebKitWebDriver started the program: the driver names its inspector address in
// WEBKIT_INSPECTOR_SERVER, and WebKit opens that server for every view anyway.

#include <functional>

#include <webkit2/webkit2.h>

namespace quillmere {

bool automation_requested();

// Lets the driver start sessions on `context`; `open_view` gives the view a session asks for
// (a new top-level browsing context), shown in a window of its own.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> open_view);

}  // namespace quillmere
