#include "util/json_positions.hpp"

#include <set>

#include <fmt/format.h>

namespace quillmere {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  JsonPositions run() {
    skip_blanks();
    value("");
    return std::move(found_);
  }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return more() ? text_[at_] : '\0'; }
  void advance() {
    if (text_[at_] == '\n') {
      ++position_.line;
      position_.column = 0;
    } else {
      ++position_.column;
    }
    ++at_;
  }
  void skip_blanks() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  // At the opening quote; the text between the quotes, escapes left as they are.
  std::string string_token() {
    std::string raw;
    advance();
    while (more() && peek() != '"') {
      if (peek() == '\\') {
        raw += peek();
        advance();
      }
      raw += peek();
      advance();
    }
    advance();
    return raw;
  }

  // At the opening bracket: `item` for each member or element, up to the closing `close`.
  template <class Item>
  void items(char close, Item item) {
    advance();
    skip_blanks();
    while (more() && peek() != close) {
      item();
      skip_blanks();
      if (peek() == ',') {
        advance();
        skip_blanks();
      }
    }
    advance();
  }

  void object(const std::string& path) {
    std::set<std::string> keys;
    items('}', [&] {
      const auto key = string_token();
      if (!keys.insert(key).second && !found_.duplicate) found_.duplicate.emplace(key, position_);
      skip_blanks();
      advance();  // ':'
      skip_blanks();
      value(path + "/" + key);
    });
  }

  void array(const std::string& path) {
    std::size_t index = 0;
    items(']', [&] { value(path + "/" + std::to_string(index++)); });
  }

  void value(const std::string& path) {
    switch (peek()) {
      case '{': object(path); break;
      case '[': array(path); break;
      case '"': string_token(); break;
      default:
        while (more() && std::string_view(",]} \t\r\n").find(peek()) == std::string_view::npos) advance();
    }
    // A key met twice keeps the end of its first value.
    found_.value_ends.emplace(path, position_);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  TextPosition position_;
  JsonPositions found_;
};

}  // namespace

JsonPositions locate_json_values(std::string_view text) { return Scanner(text).run(); }

std::string at_position(const TextPosition& position) {
  return fmt::format(" at line {} column {}", position.line, position.column);
}

}  // namespace quillmere
