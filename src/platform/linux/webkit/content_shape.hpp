#pragma once
// Without a compositor X shows the clear pixels of a see-through window as black. Such a window
// is cut to the pixels its page draws, read from a snapshot of the page after each change; with
// a compositor it keeps its whole rectangle.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillmere::content_shape {

// Main thread. Keeps `window`, which shows `view`, cut to the page until the window goes.
void follow(GtkWidget* window, WebKitWebView* view);

// Main thread: the page may have changed what it draws. Changes close together share one
// snapshot.
void page_changed(GtkWidget* window);

}  // namespace quillmere::content_shape
