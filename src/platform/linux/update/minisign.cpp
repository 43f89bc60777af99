#include "platform/linux/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quillmere {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view legacy_algorithm = "Ed";
constexpr std::string_view prehashed_algorithm = "ED";
constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;
constexpr std::size_t signature_size = crypto_sign_BYTES;
constexpr std::size_t prehash_size = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

static_assert(sizeof(MinisignPublicKey::key) == crypto_sign_PUBLICKEYBYTES);
static_assert(prehash_size == 64);

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// minisign shows a key id as the hexadecimal of its little-endian number.
std::string key_id_text(const unsigned char* id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = key_id_size; i-- > 0;) {
    text += hex[id[i] >> 4];
    text += hex[id[i] & 0xF];
  }
  return text;
}

bool verifies(const unsigned char* signature, const unsigned char* message, std::size_t size,
              const MinisignPublicKey& key) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("not Base64 text"));
  }
  out.resize(size);
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected("a minisign public key starts with an \"untrusted comment: \" line");
  }
  auto decoded = decode_base64(lines[1]);
  if (!decoded || decoded->size() != algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES ||
      !decoded->starts_with(legacy_algorithm)) {
    return std::unexpected(std::string("the key line is not an Ed25519 minisign key"));
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), decoded->data() + algorithm_size, key_id_size);
  std::memcpy(key.key.data(), decoded->data() + algorithm_size + key_id_size, key.key.size());
  return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                                        std::string_view signature) {
  auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("the signature is not in minisign's four-line form"));
  }
  auto signature_line = decode_base64(lines[1]);
  if (!signature_line || signature_line->size() != algorithm_size + key_id_size + signature_size) {
    return std::unexpected(std::string("the signature line is not a minisign signature"));
  }
  const std::string_view algorithm(signature_line->data(), algorithm_size);
  if (algorithm != legacy_algorithm && algorithm != prehashed_algorithm) {
    return std::unexpected("unknown signature algorithm \"" + std::string(algorithm) + "\"");
  }
  const auto* key_id = bytes(*signature_line) + algorithm_size;
  if (std::memcmp(key_id, key.key_id.data(), key_id_size) != 0) {
    return std::unexpected("the signature was made by key " + key_id_text(key_id) + ", not by the trusted key " +
                           key_id_text(key.key_id.data()));
  }
  const auto* file_signature = key_id + key_id_size;

  bool file_verifies = false;
  if (algorithm == prehashed_algorithm) {
    unsigned char hash[prehash_size];
    crypto_generichash(hash, sizeof hash, bytes(message), message.size(), nullptr, 0);
    file_verifies = verifies(file_signature, hash, sizeof hash, key);
  } else {
    file_verifies = verifies(file_signature, bytes(message), message.size(), key);
  }
  if (!file_verifies) return std::unexpected(std::string("the signature does not match the file"));

  auto global_signature = decode_base64(lines[3]);
  if (!global_signature || global_signature->size() != signature_size) {
    return std::unexpected(std::string("the global signature line is not a signature"));
  }
  const auto trusted_comment = lines[2].substr(trusted_prefix.size());
  std::string signed_comment(reinterpret_cast<const char*>(file_signature), signature_size);
  signed_comment += trusted_comment;
  if (!verifies(bytes(*global_signature), bytes(signed_comment), signed_comment.size(), key)) {
    return std::unexpected(std::string("the global signature does not match the trusted comment"));
  }
  return std::string(trusted_comment);
}

}  // namespace quillmere
