#pragma once
// What passes between the page and the program: the bridge object injected into every page
// (window.__QUILLMERE__ with invoke(name, args) -> Promise and listen(event, handler)), the
// command calls it sends, the answers it gets and the events it is given.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/framework.hpp"

namespace quillmere {

inline constexpr std::string_view page_origin = "quillmere://localhost/";
inline constexpr const char* bridge_handler_name = "quillmere";
// A framework service rather than a command of the program: only the framework knows which
// window called.
inline constexpr std::string_view close_window_command = "plugin:window|close";

std::string bridge_script(std::string_view window_label);
std::string event_script(std::string_view event, const nlohmann::json& payload);

struct PageCall {
  std::string name;
  nlohmann::json args;
};
std::expected<PageCall, std::string> parse_page_call(std::string_view message);

// The text the bridge turns back into the resolved value or the rejection.
std::string reply_text(const CommandResult& result);

}  // namespace quillmere
