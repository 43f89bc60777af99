/*
 * Builds the JavaScript that installs each page's bridge object and the scripts that deliver
 * events to it. It also converts the JSON texts that carry command calls in from the page and
 * answers back out. A page posts {name, args} through the WebKit message handler named
 * bridge_handler_name; parse_page_call reads that, and reply_text builds the {ok} or {error}
 * object with which the bridge's invoke resolves or rejects.
 */
#include "platform/linux/gtk/page_bridge.hpp"

namespace quillmere {

namespace {

// Produces compact JSON with non-ASCII left as is and invalid UTF-8 replaced with U+FFFD. The
// resulting JSON text is also a valid JavaScript expression, so it can be spliced into scripts.
std::string to_js(const nlohmann::json& value) {
  // Page text may carry broken UTF-8; it must still reach the page rather than throw here.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The guard makes a second injection harmless, and the frozen, non-writable property stops page
// code from replacing the bridge. The label goes in as a JSON string literal, so quotes in it
// cannot break the script. __emit loops over a copy of the listeners, so a callback that removes
// itself does not disturb the loop, and a callback that throws is logged without stopping the
// rest.
std::string bridge_script(std::string_view window_label) {
  return R"JS((() => {
  if (window.__QUILLMERE__) return;
  const handler = window.webkit.messageHandlers.)JS" +
         std::string(bridge_handler_name) + R"JS(;
  const listeners = new Map();
  let nextListener = 1;
  const bridge = {
    label: )JS" +
         to_js(std::string(window_label)) +
         R"JS(,
    // Resolves with the command's result; rejects with its error text.
    async invoke(name, args = {}) {
      const answer = JSON.parse(await handler.postMessage(JSON.stringify({ name, args })));
      if ('error' in answer) throw answer.error;
      return answer.ok;
    },
    // Resolves with the function that removes the listener.
    async listen(event, callback) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, callback);
      return () => { listeners.get(event)?.delete(id); };
    },
    __emit(event, payload) {
      for (const callback of [...(listeners.get(event)?.values() ?? [])]) {
        try { callback({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__QUILLMERE__', { value: Object.freeze(bridge) });
})();
)JS";
}

// The && guard turns the script into a no-op, rather than a TypeError, on a page where the bridge
// is absent.
std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__QUILLMERE__ && window.__QUILLMERE__.__emit(" + to_js(std::string(event)) + ", " + to_js(payload) +
         ");";
}

std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
  // With exceptions off, bad JSON parses to a discarded value, which the is_object test rejects.
  auto call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
    return std::unexpected("malformed command message");
  }
  // Missing args become an empty object. Args that are present are passed on as given, of any JSON
  // type.
  return PageCall{call["name"].get<std::string>(), call.value("args", nlohmann::json::object())};
}

// Example: a result of 3 gives {"ok":3}, and the error "x" gives {"error":"x"}.
std::string reply_text(const CommandResult& result) {
  // Ordered, so that an answer's keys reach the page in the order the command put them in.
  const auto answer =
      result ? nlohmann::ordered_json{{"ok", *result}} : nlohmann::ordered_json{{"error", result.error()}};
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillmere
