#pragma once
// minisign signatures checked with libsodium: Ed25519 over the file itself (algorithm "Ed", the
// legacy form) or over its BLAKE2b-512 hash ("ED"), made by the key with the expected key id,
// and the global signature that binds the trusted comment to that signature.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quillmere {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads minisign's public-key text: an "untrusted comment: " line, then the Base64 key line.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `signature`, the text of a .minisig file, for `message`; gives its trusted comment,
// which the global signature has bound to the signature of `message`.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                                        std::string_view signature);

// Standard Base64 with padding; line breaks and spaces are skipped.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace quillmere
