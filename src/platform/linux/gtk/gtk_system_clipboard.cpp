/*
 * Reads and writes the system CLIPBOARD selection through GTK, running every call on the thread
 * that owns the stored main context and making the caller wait for its result. Each write builds a
 * GTK target list and passes an Offer to offer_content, which registers it with
 * gtk_clipboard_set_with_data. GTK then calls the Offer's provide for each target another
 * application asks for, and deletes the Offer when this program loses ownership. Reads use GTK's
 * blocking wait calls. Text prefers the exact UTF8_STRING bytes, images are repacked into tight
 * RGBA rows, and file lists come from text/uri-list or the file manager's own list and are
 * converted to local paths.
 */
#include "platform/linux/gtk/gtk_system_clipboard.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include <gtk/gtk.h>

#include "platform/linux/glib/glib_error.hpp"
#include "platform/linux/glib/glib_ptr.hpp"

namespace quillmere {
namespace {

// The standard list of URIs. set_files offers it and clipboard_uris tries it first.
constexpr const char* uri_list_target = "text/uri-list";
// The file manager's format as read and written here: an operation word on the first line, then
// one URI per line.
constexpr const char* gnome_files_target = "x-special/gnome-copied-files";

// Returns error text rather than a null pointer when GDK has no default display or no clipboard
// for it.
std::expected<GtkClipboard*, std::string> system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected("no display is open");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return std::unexpected("the display has no clipboard");
  return clipboard;
}

// Content this program offers while it owns the clipboard; GTK asks for it per target.
class Offer {
 public:
  // The clear callback deletes offers through a base pointer, so the destructor must be virtual to
  // release the derived members (string, pixbuf reference, URI vector).
  virtual ~Offer() = default;
  // `target` is the info number stored with the matching target-list entry. FilesOffer uses it to
  // choose a format, and the other offers ignore it.
  virtual void provide(GtkSelectionData* data, guint target) const = 0;
};

// Takes the clipboard with `offer` behind every target of `targets` (consumed).
std::expected<void, std::string> offer_content(GtkTargetList* targets, std::unique_ptr<Offer> offer) {
  // `targets` is released on every path: here on failure, and below once its entries have been
  // copied into the table.
  auto clipboard = system_clipboard();
  if (!clipboard) {
    gtk_target_list_unref(targets);
    return std::unexpected(clipboard.error());
  }
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &count);
  gtk_target_list_unref(targets);
  // From here the raw pointer is GTK's user data. The clear callback deletes it when ownership
  // ends, and the failure branch below deletes it when ownership was never taken.
  Offer* owned = offer.release();
  const gboolean taken = gtk_clipboard_set_with_data(
      *clipboard, entries, static_cast<guint>(count),
      [](GtkClipboard*, GtkSelectionData* data, guint target, gpointer offered) {
        // Runs on the main thread whenever a reader requests one of the offered targets.
        static_cast<const Offer*>(offered)->provide(data, target);
      },
      [](GtkClipboard*, gpointer offered) { delete static_cast<Offer*>(offered); }, owned);
  // The table is only needed for the duration of the set call, so it is freed on both outcomes.
  gtk_target_table_free(entries, count);
  if (!taken) {
    delete owned;  // GTK keeps nothing when it could not take the selection
    return std::unexpected("could not take ownership of the clipboard");
  }
  return {};
}

// Holds its own copy of the text, because the caller's string_view may be gone by the time another
// application reads. Every text target gets the same UTF-8 bytes.
class TextOffer final : public Offer {
 public:
  explicit TextOffer(std::string_view text) : text_(text) {}
  void provide(GtkSelectionData* data, guint) const override {
    gtk_selection_data_set_text(data, text_.data(), static_cast<gint>(text_.size()));
  }

 private:
  std::string text_;
};

// Keeps a reference to the pixbuf for as long as the offer lives. GTK encodes it into whichever
// image format the requested target names.
class ImageOffer final : public Offer {
 public:
  explicit ImageOffer(GObjectPtr<GdkPixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {}
  void provide(GtkSelectionData* data, guint) const override { gtk_selection_data_set_pixbuf(data, pixbuf_.get()); }

 private:
  GObjectPtr<GdkPixbuf> pixbuf_;
};

class FilesOffer final : public Offer {
 public:
  // These values are the info numbers set_files gives its two targets, so they come back as
  // `target` in provide.
  enum Target : guint { UriList, GnomeFiles };
  explicit FilesOffer(std::vector<std::string> uris) : uris_(std::move(uris)) {}
  void provide(GtkSelectionData* data, guint target) const override {
    if (target == UriList) {
      // gtk_selection_data_set_uris takes a null-terminated array of C strings. The pointers point
      // into uris_, which outlives this call.
      std::vector<gchar*> list;
      for (const auto& uri : uris_) list.push_back(const_cast<gchar*>(uri.c_str()));
      list.push_back(nullptr);
      gtk_selection_data_set_uris(data, list.data());
      return;
    }
    // Example: the URIs a and b produce "copy\na\nb", with no trailing newline.
    std::string text = "copy";
    for (const auto& uri : uris_) text.append("\n").append(uri);
    // Format 8 declares 8-bit units. The reply is tagged with the target atom the reader asked
    // for.
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
  }

 private:
  std::vector<std::string> uris_;
};

// The URIs of the clipboard: text/uri-list, else the file manager's own list (first line "copy"
// or "cut").
std::vector<std::string> clipboard_uris(GtkClipboard* clipboard) {
  // An empty result means neither format was available, and get_files reports that as an error.
  std::vector<std::string> uris;
  // Blocks in a nested main loop until the owning application answers or the request fails. The
  // returned list ends with a null entry.
  if (gchar** listed = gtk_clipboard_wait_for_uris(clipboard)) {
    for (gchar** uri = listed; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(listed);
    return uris;
  }
  // The fallback for owners that offer only the file manager's format.
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(gnome_files_target));
  if (!data) return uris;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  // A negative length is clamped to 0, which yields an empty stream and so no URIs.
  std::istringstream lines(
      std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(std::max(length, 0))));
  std::string line;
  std::getline(lines, line);  // the operation
  while (std::getline(lines, line))
    if (!line.empty()) uris.push_back(line);
  gtk_selection_data_free(data);
  return uris;
}

// The UTF8_STRING target byte for byte: GTK's own text reading turns CR LF into LF and drops
// control characters, and a restored clipboard must hold what it held before.
std::optional<std::string> utf8_string_of(GtkClipboard* clipboard) {
  // Requests UTF8_STRING directly instead of going through gtk_clipboard_wait_for_text, so the
  // bytes come back unaltered.
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("UTF8_STRING"));
  if (!data) return std::nullopt;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::optional<std::string> text;
  // Yields nullopt when there are no bytes, the length is negative or the bytes are not valid
  // UTF-8. get_text then falls back to GTK's converting reader.
  if (bytes && length >= 0 &&
      g_utf8_validate_len(reinterpret_cast<const gchar*>(bytes), static_cast<gsize>(length), nullptr))
    text.emplace(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  gtk_selection_data_free(data);
  return text;
}

// Copies a pixbuf into tightly packed RGBA rows, 4 bytes per pixel with no padding between rows.
RgbaImage rgba_of(GdkPixbuf* pixbuf) {
  // A pixbuf without alpha becomes a new 4-channel copy; one with alpha gets an extra reference.
  // Either way `owned` holds exactly one reference to release.
  GObjectPtr<GdkPixbuf> owned(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                               : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  GdkPixbuf* rgba = owned.get();
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  // The rowstride can exceed width × 4 when GdkPixbuf pads its rows, so only the first `row` bytes
  // of each row are copied. Example: width 3 gives row 12, and a stride of 12 or of 16 both yield
  // 12 bytes per row.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  const std::size_t row = std::size_t{image.width} * 4;
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.pixels.reserve(row * image.height);
  for (std::size_t y = 0; y < image.height; ++y)
    image.pixels.insert(image.pixels.end(), pixels + y * stride, pixels + y * stride + row);
  return image;
}

}  // namespace

// Takes its own reference so the context stays valid for on_main_thread until the destructor
// releases it.
GtkSystemClipboard::GtkSystemClipboard(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GtkSystemClipboard::~GtkSystemClipboard() { g_main_context_unref(context_); }

// Runs `job` on the thread that owns context_ and blocks the caller until a value comes back. The
// job must return a std::expected with a string error, because the broken-promise path returns
// std::unexpected built from a string literal.
template <class Job>
auto GtkSystemClipboard::on_main_thread(Job job) -> decltype(job()) {
  using Result = decltype(job());
  // Bundles the job with its promise in a single heap object, so that GLib's destroy notify can
  // free both wherever and whenever the source ends.
  struct Call {
    Job job;
    std::promise<Result> done;
  };
  // From here the Call belongs to GLib. The destroy notify deletes it after the callback has run,
  // or when the source is dropped without running.
  auto* call = new Call{std::move(job), {}};
  // The future is taken before handing off, because once invoked the Call may already have been
  // deleted.
  auto result = call->done.get_future();
  // Runs at once when this thread owns the context; a call that never runs is destroyed with
  // the context, which breaks the promise instead of leaving the caller waiting.
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Call*>(data);
        pending->done.set_value(pending->job());
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::unexpected("the GTK main loop has ended");
  }
}

// Only checks, on the GTK thread, that a display and its clipboard exist. Nothing stays open
// afterwards.
std::expected<void, std::string> GtkSystemClipboard::open() {
  return on_main_thread([]() -> std::expected<void, std::string> {
    if (auto clipboard = system_clipboard(); !clipboard) return std::unexpected(clipboard.error());
    return {};
  });
}

// Tries the exact UTF8_STRING bytes first so that CR LF line endings and control characters
// survive. It falls back to GTK's text reader for owners that offer only other text types.
std::expected<std::string, std::string> GtkSystemClipboard::get_text() {
  return on_main_thread([]() -> std::expected<std::string, std::string> {
    auto clipboard = system_clipboard();
    if (!clipboard) return std::unexpected(clipboard.error());
    if (auto exact = utf8_string_of(*clipboard)) return *exact;
    GCharPtr text(gtk_clipboard_wait_for_text(*clipboard));  // converts the older text types
    if (!text) return std::unexpected("the clipboard holds no text");
    return std::string(text.get());
  });
}

// GTK decodes whatever image format the owner offers into a pixbuf, and rgba_of repacks it.
std::expected<RgbaImage, std::string> GtkSystemClipboard::get_image() {
  return on_main_thread([]() -> std::expected<RgbaImage, std::string> {
    auto clipboard = system_clipboard();
    if (!clipboard) return std::unexpected(clipboard.error());
    GObjectPtr<GdkPixbuf> pixbuf(gtk_clipboard_wait_for_image(*clipboard));
    if (!pixbuf) return std::unexpected("the clipboard holds no image");
    return rgba_of(pixbuf.get());
  });
}

// URIs that g_filename_from_uri cannot convert to a local path are left out. Example: a list
// holding only an http URI returns success with an empty vector, because only an empty URI list is
// reported as an error.
std::expected<std::vector<std::filesystem::path>, std::string> GtkSystemClipboard::get_files() {
  return on_main_thread([]() -> std::expected<std::vector<std::filesystem::path>, std::string> {
    auto clipboard = system_clipboard();
    if (!clipboard) return std::unexpected(clipboard.error());
    const auto uris = clipboard_uris(*clipboard);
    if (uris.empty()) return std::unexpected("the clipboard holds no file list");
    std::vector<std::filesystem::path> paths;
    for (const auto& uri : uris) {
      if (GCharPtr path{g_filename_from_uri(uri.c_str(), nullptr, nullptr)}) paths.emplace_back(path.get());
    }
    return paths;
  });
}

std::expected<void, std::string> GtkSystemClipboard::set_text(std::string_view text) {
  // The captured string_view stays valid because on_main_thread blocks until the job returns, and
  // TextOffer copies the text before then.
  return on_main_thread([text]() {
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    // Adds every text target GTK knows, all with info 0, which TextOffer ignores.
    gtk_target_list_add_text_targets(targets, 0);
    return offer_content(targets, std::make_unique<TextOffer>(text));
  });
}

// Checks the image before going to GTK: both dimensions must be nonzero, width × 4 and height must
// fit in int, and the pixel vector must hold exactly width × height × 4 bytes. Example: a 2 × 3
// image needs 24 bytes.
std::expected<void, std::string> GtkSystemClipboard::set_image(const RgbaImage& image) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  const std::uint64_t row = std::uint64_t{image.width} * 4;
  if (image.width == 0 || image.height == 0 || row > most || image.height > most)
    return std::unexpected("the image has no pixels or is too large");
  if (image.pixels.size() != row * image.height)
    return std::unexpected("the image has " + std::to_string(image.pixels.size()) + " bytes instead of " +
                           std::to_string(row * image.height));
  // Capturing `image` by reference works because the caller waits for the job to finish.
  return on_main_thread([&image, row]() {
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the caller's image after
    // this call returns.
    GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(image.width),
                                                           static_cast<int>(image.height), static_cast<int>(row)));
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    // TRUE asks GTK to offer every image format it can write.
    gtk_target_list_add_image_targets(targets, 0, TRUE);
    return offer_content(targets, std::make_unique<ImageOffer>(std::move(pixbuf)));
  });
}

// Converts every path to a URI before entering the GTK thread. The first path g_filename_to_uri
// rejects (for example, a relative path) fails the whole call and leaves the clipboard unchanged.
std::expected<void, std::string> GtkSystemClipboard::set_files(std::span<const std::filesystem::path> paths) {
  std::vector<std::string> uris;
  for (const auto& path : paths) {
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return std::unexpected("cannot put " + path.string() + " on the clipboard: " + take_error_message(error));
    uris.emplace_back(uri.get());
  }
  return on_main_thread([&uris]() {
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    // The info numbers are FilesOffer::Target values, so provide knows which of the two formats to
    // build.
    gtk_target_list_add(targets, gdk_atom_intern_static_string(uri_list_target), 0, FilesOffer::UriList);
    gtk_target_list_add(targets, gdk_atom_intern_static_string(gnome_files_target), 0, FilesOffer::GnomeFiles);
    return offer_content(targets, std::make_unique<FilesOffer>(std::move(uris)));
  });
}

}  // namespace quillmere
