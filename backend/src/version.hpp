#pragma once
// The backend uses the semantic versions of the program it serves.

#include "util/semver.hpp"

namespace quillmere::backend {

using quillmere::parse_version;
using quillmere::Version;

}  // namespace quillmere::backend
