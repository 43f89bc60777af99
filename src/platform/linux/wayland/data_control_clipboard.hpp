#pragma once
// The clipboard through the wlr data-control protocol, which reads and sets the selection
// without a focused window. Text is offered as text/plain;charset=utf-8 alone: some clients take
// nothing from an offer of many types. What the seat's selection holds is read on the calling
// thread, so a selection of our own is served while it waits.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/linux/wayland/wayland_connection.hpp"

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace quillmere {

class DataControlClipboard final : public Clipboard {
 public:
  // An error when the compositor does not offer the protocol or a seat.
  static std::expected<std::shared_ptr<DataControlClipboard>, std::string> create(
      std::shared_ptr<WaylandConnection> connection);
  ~DataControlClipboard() override;

  std::expected<void, std::string> open() override;
  std::expected<std::string, std::string> get_text() override;
  std::expected<RgbaImage, std::string> get_image() override;
  std::expected<std::vector<std::filesystem::path>, std::string> get_files() override;
  std::expected<void, std::string> set_text(std::string_view text) override;
  std::expected<void, std::string> set_image(const RgbaImage& image) override;
  std::expected<void, std::string> set_files(std::span<const std::filesystem::path> paths) override;

  // What the connection's thread keeps; public for the listeners.
  struct Selection {
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
    zwlr_data_control_offer_v1* current = nullptr;
    std::map<zwlr_data_control_source_v1*, std::shared_ptr<const std::map<std::string, std::string>>> sources;
    bool finished = false;
  };

 private:
  DataControlClipboard(std::shared_ptr<WaylandConnection> connection, zwlr_data_control_manager_v1* manager,
                       wl_seat* seat);
  // The bytes of the first of `types` the selection offers.
  std::expected<std::string, std::string> read_first(const std::vector<std::string>& types, const std::string& kind);
  std::expected<void, std::string> offer(std::map<std::string, std::string> content);

  std::shared_ptr<WaylandConnection> connection_;
  zwlr_data_control_manager_v1* manager_;
  wl_seat* seat_;
  zwlr_data_control_v1* control_ = nullptr;
  Selection selection_;
};

}  // namespace quillmere
