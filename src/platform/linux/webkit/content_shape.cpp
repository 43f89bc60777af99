/*
 * Keeps a see-through window cut to the pixels its page draws when no compositor is running.
 * follow stores a shared Shape on the window under state_key, and hooks finished loads, mapping,
 * destruction and compositor changes to page_changed. page_changed arms at most one timer per
 * Shape. When the timer fires, take_snapshot either restores the whole window (composited) or asks
 * WebKit for a snapshot, and snapshot_taken turns the snapshot's drawn pixels into the window's
 * shape. The asynchronous snapshot holds only a weak pointer, so a window that goes meanwhile is
 * left alone.
 */
#include "platform/linux/webkit/content_shape.hpp"

#include <memory>

namespace quillmere::content_shape {
namespace {

constexpr const char* state_key = "quillmere-content-shape";
// Long enough for the page to have drawn the change that asked for the snapshot.
constexpr guint settle_ms = 150;

struct Shape {
  GtkWidget* window;
  WebKitWebView* view;
  // Zero while no snapshot is pending; a nonzero id makes further page_changed calls wait for the
  // one already armed.
  guint timer = 0;

  // Removes a pending timer so take_snapshot never runs on a freed Shape, as when the window's
  // data is cleared on destroy.
  ~Shape() {
    if (timer != 0) g_source_remove(timer);
  }
};

using Held = std::shared_ptr<Shape>;

// Null for a window never passed to follow, or once its destroy handler has cleared the data.
Held* held_by(GtkWidget* window) { return static_cast<Held*>(g_object_get_data(G_OBJECT(window), state_key)); }

bool composited(GtkWidget* window) { return gdk_screen_is_composited(gtk_widget_get_screen(window)) != FALSE; }

// Sets both the drawn and the input shape, so clicks on cut-away pixels reach what lies below; a
// null region gives back the full rectangle.
void cut_to(GtkWidget* window, cairo_region_t* region) {
  gtk_widget_shape_combine_region(window, region);
  gtk_widget_input_shape_combine_region(window, region);
}

void snapshot_taken(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership of the weak pointer allocated in take_snapshot, so it is freed on every path
  // below.
  std::unique_ptr<std::weak_ptr<Shape>> weak(static_cast<std::weak_ptr<Shape>*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const auto shape = weak->lock();
  if (!shape || composited(shape->window)) {
    // Gone, or a compositor came meanwhile.
  } else if (surface == nullptr) {
    // A black box is better than no window at all.
    cut_to(shape->window, nullptr);
  } else {
    // The region covers the pixels the snapshot left non-transparent; the transparent-background
    // option keeps the rest clear.
    cairo_region_t* drawn = gdk_cairo_region_create_from_surface(surface);
    cut_to(shape->window, drawn);
    cairo_region_destroy(drawn);
  }
  if (surface) cairo_surface_destroy(surface);
  g_clear_error(&error);
}

gboolean take_snapshot(gpointer data) {
  auto& shape = *static_cast<Shape*>(data);
  // Cleared first, because returning G_SOURCE_REMOVE ends the source: the destructor must not
  // remove it again, and a later page_changed must arm a fresh timer.
  shape.timer = 0;
  if (composited(shape.window)) {
    cut_to(shape.window, nullptr);
    return G_SOURCE_REMOVE;
  }
  // The callback gets a weak pointer copied from the window's held pointer rather than the raw
  // Shape, since the window may be destroyed before the snapshot finishes.
  webkit_web_view_get_snapshot(shape.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, snapshot_taken,
                               new std::weak_ptr<Shape>(*held_by(shape.window)));
  return G_SOURCE_REMOVE;
}

void schedule(Shape& shape) {
  // Nothing happens while a timer is pending: three changes within 150 ms give one snapshot, taken
  // 150 ms after the first.
  if (shape.timer == 0) shape.timer = g_timeout_add(settle_ms, take_snapshot, &shape);
}

}  // namespace

void follow(GtkWidget* window, WebKitWebView* view) {
  // The shared Shape lives in a heap-allocated Held stored on the window; the destroy notify
  // deletes it when the data is replaced or cleared, or when the window is finalized.
  auto* held = new Held(std::make_shared<Shape>(Shape{window, view}));
  g_object_set_data_full(G_OBJECT(window), state_key, held, [](gpointer data) { delete static_cast<Held*>(data); });
  // Until the page has been read, nothing shows rather than a black box.
  if (!composited(window)) {
    // An empty region, unlike a null one, hides the whole window.
    cairo_region_t* none = cairo_region_create();
    cut_to(window, none);
    cairo_region_destroy(none);
  }
  // Only WEBKIT_LOAD_FINISHED reshapes; earlier load events come before the page has drawn
  // anything.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) page_changed(static_cast<GtkWidget*>(data));
                   }),
                   window);
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* mapped, gpointer) { page_changed(mapped); }), nullptr);
  // No snapshot of a view that is being taken down.
  g_signal_connect(
      window, "destroy",
      G_CALLBACK(+[](GtkWidget* gone, gpointer) { g_object_set_data(G_OBJECT(gone), state_key, nullptr); }), nullptr);
  // Connected as an object connection, so the handler goes with the window while the screen stays.
  g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                          G_CALLBACK(+[](GdkScreen*, gpointer data) { page_changed(static_cast<GtkWidget*>(data)); }),
                          window, static_cast<GConnectFlags>(0));
}

// A window that is not, or no longer, followed is ignored.
void page_changed(GtkWidget* window) {
  if (Held* held = held_by(window)) schedule(**held);
}

}  // namespace quillmere::content_shape
