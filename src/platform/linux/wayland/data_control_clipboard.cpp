/*
 * Implements the clipboard over the wlr data-control protocol on a shared Wayland connection.
 * Every touch of the Wayland objects and of selection_ goes through connection_->call, and the
 * listener callbacks keep selection_ current: on_data_offer registers each offer, on_offered_type
 * collects its MIME types, on_selection keeps only the offer now selected, and on_finished marks
 * the control as withdrawn. Reads ask the current offer for the first wanted type through a pipe,
 * then read that pipe outside the call. Writes make a source whose content on_send serves, each
 * request on a detached thread. create must succeed before any other method is used.
 */
#include "platform/linux/wayland/data_control_clipboard.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/linux/glib/glib_error.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/wayland/rgba_png.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace quillmere {

namespace {

using Selection = DataControlClipboard::Selection;
using Content = std::map<std::string, std::string>;

// Total time one clipboard read may take; read_until_end recomputes the poll timeout from this
// deadline on each turn, so interruptions cannot stretch it.
constexpr auto read_limit = std::chrono::seconds(2);
constexpr const char* text_type = "text/plain;charset=utf-8";
constexpr const char* uri_list_type = "text/uri-list";
constexpr const char* png_type = "image/png";

// Types are appended in the order the offer announces them; read_first matches the caller's
// preferred types against this list.
void on_offered_type(void* data, zwlr_data_control_offer_v1* offer, const char* mime_type) {
  static_cast<Selection*>(data)->offers[offer].emplace_back(mime_type);
}
constexpr zwlr_data_control_offer_v1_listener offer_listener{on_offered_type};

// Creating the map entry before any type arrives means an offer is tracked, and later destroyed by
// on_selection or the destructor, even if it announces no types.
void on_data_offer(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Selection*>(data)->offers[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &offer_listener, data);
}

// When `offer` is null no entry matches it, so every offer is destroyed and current becomes null,
// which read_first reports as a clipboard holding nothing of the wanted kind.
void on_selection(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
  auto& selection = *static_cast<Selection*>(data);
  // Every offer but the new selection is done with.
  for (auto it = selection.offers.begin(); it != selection.offers.end();) {
    if (it->first == offer) {
      ++it;
      continue;
    }
    zwlr_data_control_offer_v1_destroy(it->first);
    it = selection.offers.erase(it);
  }
  selection.current = offer;
}

// Once set, open and offer refuse with an error.
void on_finished(void* data, zwlr_data_control_v1*) { static_cast<Selection*>(data)->finished = true; }

constexpr zwlr_data_control_v1_listener control_listener{on_data_offer, on_selection, on_finished};

// Writes `bytes` to `fd` and closes it, on a thread of its own: a reader that takes its time
// must not hold up the connection.
void write_and_close(int fd, std::string bytes) {
  // The bytes are moved into the thread, so each request writes from its own copy and does not
  // depend on the source still being in selection_.sources.
  std::thread([fd, bytes = std::move(bytes)] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a reader that left is no reason to end
    std::string_view left = bytes;
    while (!left.empty()) {
      const ssize_t n = ::write(fd, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      // A zero write or any error but EINTR ends the loop; the fd is still closed below.
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }).detach();
}

// A request for a source no longer tracked, or for a type it never offered, closes the fd at once,
// so the reader sees end of file instead of waiting.
void on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type, int fd) {
  auto& selection = *static_cast<Selection*>(data);
  const auto found = selection.sources.find(source);
  if (found == selection.sources.end()) {
    ::close(fd);
    return;
  }
  const auto type = found->second->find(mime_type);
  if (type == found->second->end()) {
    ::close(fd);
    return;
  }
  write_and_close(fd, type->second);
}

// Dropping the map entry releases this source's share of its content; on_send can no longer find
// it afterwards.
void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
  static_cast<Selection*>(data)->sources.erase(source);
  zwlr_data_control_source_v1_destroy(source);
}

constexpr zwlr_data_control_source_v1_listener source_listener{on_send, on_cancelled};

// Collects everything until the writer closes its end. If the deadline passes first, the bytes
// read so far are dropped and an error is returned.
std::expected<std::string, std::string> read_until_end(int fd) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + read_limit;
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected("the program that holds the clipboard did not answer");
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    // A poll timeout loops back; left is then zero or less, and the check above returns the error.
    if (polled == 0) continue;
    if (polled < 0) return std::unexpected(std::string("cannot read the clipboard: ") + std::strerror(errno));
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("cannot read the clipboard: ") + std::strerror(errno));
    // End of file: the holder closed its end, so the collected bytes are whole.
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<std::shared_ptr<DataControlClipboard>, std::string> DataControlClipboard::create(
    std::shared_ptr<WaylandConnection> connection) {
  auto made = connection->call([&]() -> std::expected<std::shared_ptr<DataControlClipboard>, std::string> {
    auto* manager =
        static_cast<zwlr_data_control_manager_v1*>(connection->bind(zwlr_data_control_manager_v1_interface, 1));
    auto* seat = static_cast<wl_seat*>(connection->bind(wl_seat_interface, 1));
    // Either one missing is a failure; whichever one did bind is destroyed before returning.
    if (manager == nullptr || seat == nullptr) {
      if (manager != nullptr) zwlr_data_control_manager_v1_destroy(manager);
      if (seat != nullptr) wl_seat_destroy(seat);
      return std::unexpected("the compositor offers no data-control clipboard");
    }
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<DataControlClipboard> clipboard(new DataControlClipboard(connection, manager, seat));
    clipboard->control_ = zwlr_data_control_manager_v1_get_data_control(manager, seat);
    zwlr_data_control_v1_add_listener(clipboard->control_, &control_listener, &clipboard->selection_);
    // The selection that is there now arrives with the first round trip.
    if (!connection->roundtrip()) return std::unexpected("the compositor closed the connection");
    return clipboard;
  });
  return made;
}

DataControlClipboard::DataControlClipboard(std::shared_ptr<WaylandConnection> connection,
                                           zwlr_data_control_manager_v1* manager, wl_seat* seat)
    : connection_(std::move(connection)), manager_(manager), seat_(seat) {}

// Destroys every offer and source still tracked, then the control, manager and seat, all on the
// connection's side of call.
DataControlClipboard::~DataControlClipboard() {
  connection_->call([this] {
    for (const auto& [offer, types] : selection_.offers) zwlr_data_control_offer_v1_destroy(offer);
    for (const auto& [source, content] : selection_.sources) zwlr_data_control_source_v1_destroy(source);
    if (control_ != nullptr) zwlr_data_control_v1_destroy(control_);
    zwlr_data_control_manager_v1_destroy(manager_);
    wl_seat_destroy(seat_);
  });
}

// Only checks whether the control is still usable; nothing is acquired, so there is nothing to
// release afterwards.
std::expected<void, std::string> DataControlClipboard::open() {
  const bool usable = connection_->call([this] { return !selection_.finished && !connection_->broken(); });
  if (!usable) return std::unexpected("the compositor took the clipboard control back");
  return {};
}

// std::ranges::find_first_of follows the caller's order: with types {text_type, "UTF8_STRING"} and
// an offer listing {"STRING", "UTF8_STRING"}, "UTF8_STRING" is received.
std::expected<std::string, std::string> DataControlClipboard::read_first(const std::vector<std::string>& types,
                                                                         const std::string& kind) {
  const int fd = connection_->call([&]() -> int {
    if (selection_.current == nullptr) return -1;
    const auto& offered = selection_.offers[selection_.current];
    const auto type = std::ranges::find_first_of(types, offered);
    if (type == types.end()) return -1;
    int ends[2];
    // Every failure inside the call, a missing pipe included, comes out as -1 and is reported as
    // the clipboard holding no `kind`.
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    zwlr_data_control_offer_v1_receive(selection_.current, type->c_str(), ends[1]);
    ::close(ends[1]);
    return ends[0];
  });
  if (fd < 0) return std::unexpected("the clipboard holds no " + kind);
  // The pipe is read outside the call, so the connection can still run on_send when the selection
  // is one of our own sources.
  auto bytes = read_until_end(fd);
  ::close(fd);
  return bytes;
}

std::expected<std::string, std::string> DataControlClipboard::get_text() {
  // The UTF-8 MIME type is preferred, then the X11-style names.
  auto text = read_first({text_type, "UTF8_STRING", "text/plain", "STRING", "TEXT"}, "text");
  if (text && !g_utf8_validate_len(text->data(), text->size(), nullptr)) {
    return std::unexpected("the clipboard's text is not UTF-8");
  }
  return text;
}

std::expected<RgbaImage, std::string> DataControlClipboard::get_image() {
  auto png = read_first({png_type}, "image");
  if (!png) return std::unexpected(png.error());
  return decode_png(*png);
}

std::expected<std::vector<std::filesystem::path>, std::string> DataControlClipboard::get_files() {
  auto list = read_first({uri_list_type}, "file list");
  if (!list) return std::unexpected(list.error());
  std::vector<std::filesystem::path> paths;
  std::istringstream lines(*list);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Lines g_filename_from_uri rejects, such as URIs that are not file URIs, are skipped rather
    // than failing the whole list.
    if (GCharPtr path{g_filename_from_uri(line.c_str(), nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  // A list of only comments or rejected lines counts as no file list.
  if (paths.empty()) return std::unexpected("the clipboard holds no file list");
  return paths;
}

// The content sits behind one shared_ptr held by the source's map entry. An older source keeps its
// content until on_cancelled or the destructor removes it.
std::expected<void, std::string> DataControlClipboard::offer(Content content) {
  auto shared = std::make_shared<const Content>(std::move(content));
  return connection_->call([&]() -> std::expected<void, std::string> {
    if (selection_.finished) return std::unexpected("the compositor took the clipboard control back");
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    for (const auto& [type, bytes] : *shared) zwlr_data_control_source_v1_offer(source, type.c_str());
    zwlr_data_control_source_v1_add_listener(source, &source_listener, &selection_);
    selection_.sources[source] = shared;
    zwlr_data_control_v1_set_selection(control_, source);
    // Once the compositor has seen it, a paste that follows gets this content.
    if (!connection_->roundtrip()) return std::unexpected("the compositor closed the connection");
    return {};
  });
}

std::expected<void, std::string> DataControlClipboard::set_text(std::string_view text) {
  return offer({{text_type, std::string(text)}});
}

std::expected<void, std::string> DataControlClipboard::set_image(const RgbaImage& image) {
  auto png = encode_png(image);
  if (!png) return std::unexpected(png.error());
  return offer({{png_type, std::move(*png)}});
}

std::expected<void, std::string> DataControlClipboard::set_files(std::span<const std::filesystem::path> paths) {
  std::string list;
  for (const auto& path : paths) {
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return std::unexpected("cannot put " + path.string() + " on the clipboard: " + take_error_message(error));
    // Each URI ends with CRLF, which get_files strips again when reading.
    list.append(uri.get()).append("\r\n");
  }
  return offer({{uri_list_type, std::move(list)}});
}

}  // namespace quillmere
