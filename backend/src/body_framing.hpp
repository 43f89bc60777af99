#pragma once
// What a request's head says of its body, checked before a byte of the body is read, so that the
// upload limit holds for what the service keeps whatever the framing. Only a body of a declared
// length within the limit, sent as it is, is read: httplib would read a chunked body, or one
// without a length, to its end, and inflate a gzip or brotli one, without counting. A chunked
// body is refused (411) rather than counted as it comes: the program and HAProxy send a length,
// and a body of known length can be given its deadline before it starts.

#include <httplib.h>

#include <cstdint>
#include <optional>

namespace quillmere::backend {

// The status that refuses the body unread (400, 411, 413, 415), or none.
std::optional<int> body_refusal(const httplib::Request& req, std::uint64_t max_bytes);

// The body's declared length; 0 for none or one that body_refusal refuses.
std::uint64_t declared_length(const httplib::Request& req);

}  // namespace quillmere::backend
