#pragma once
// WebKit's automation (WebDriver) for the program's web views, allowed only when WebKitWebDriver
// started the program (see automation_requested in gtk_framework.cpp).

#include <functional>

#include <webkit2/webkit2.h>

namespace quillmere {

// Lets the driver start sessions on `context`; `open_view` gives the view a session asks for
// (a new top-level browsing context), shown in a window of its own.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> open_view);

}  // namespace quillmere
