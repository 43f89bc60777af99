#pragma once
// The service's endpoints: speech recognition, the update check, release downloads and the
// changelog. Every failure answers with a JSON object {"error": text}.

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "client_address.hpp"
#include "recognizer.hpp"

namespace quillmere::backend {

struct Service {
  Recognizer& recognizer;
  std::optional<std::filesystem::path> releases_dir;
  std::string public_url;  // no trailing "/"
  const ClientIdentity& clients;
};

// Uploads above this are refused with 413 before they are read, and so are bodies of no declared
// length or encoded ones (body_framing.hpp).
inline constexpr std::size_t max_upload_bytes = 64u << 20;

void add_routes(httplib::Server& server, const Service& service);

}  // namespace quillmere::backend
