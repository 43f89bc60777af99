#pragma once
// GError to our error text.

#include <glib.h>

#include <string>

namespace quillmere {

// The message of `error`, which is freed and cleared.
inline std::string take_error_message(GError*& error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

}  // namespace quillmere
