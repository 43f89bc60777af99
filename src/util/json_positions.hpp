#pragma once
// Where the values of a JSON text are, so that a reader's message can name a key with its line
// and column.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Lines count from 1; the column is that of a value's last character, counted from 1.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct JsonPositions {
  // Where each value ends, by its path: "" for the document, "/app/name" for a nested key.
  std::map<std::string, TextPosition, std::less<>> value_ends;
  // The first key met twice in one object: its name and where that second one ends.
  std::optional<std::pair<std::string, TextPosition>> duplicate;
};

// `text` must be valid JSON (parse it first).
JsonPositions locate_json_values(std::string_view text);

// " at line 3 column 14"
std::string at_position(const TextPosition& position);

}  // namespace quillmere
