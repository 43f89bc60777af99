#pragma once
// A minisign key pair made with libsodium for one test, and signatures in minisign's text form:
// legacy ("Ed", over the file) or prehashed ("ED", over its BLAKE2b-512 hash).

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere::test {

class MinisignSigner {
 public:
  MinisignSigner() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The two-line public-key text.
  std::string public_key_text() const {
    return "untrusted comment: minisign public key\n" + base64("Ed" + bytes(key_id_) + bytes(public_key_)) + "\n";
  }

  // The parts of a signature, for a test to change one before it writes the text.
  struct Signed {
    std::string algorithm;       // "Ed" or "ED"
    std::string key_id;          // 8 bytes
    std::string file_signature;  // 64 bytes
    std::string trusted_comment;
    std::string global_signature;  // 64 bytes, over file_signature + trusted_comment

    std::string text() const {
      return "untrusted comment: signature from minisign secret key\n" + base64(algorithm + key_id + file_signature) +
             "\ntrusted comment: " + trusted_comment + "\n" + base64(global_signature) + "\n";
    }
  };

  Signed sign(std::string_view message, bool prehashed, std::string trusted_comment = "timestamp:1767607200") const {
    std::string signed_bytes(message);
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), data(message), message.size(), nullptr, 0);
      signed_bytes = bytes(hash);
    }
    Signed out;
    out.algorithm = prehashed ? "ED" : "Ed";
    out.key_id = bytes(key_id_);
    out.file_signature = detached(signed_bytes);
    out.trusted_comment = std::move(trusted_comment);
    out.global_signature = detached(out.file_signature + out.trusted_comment);
    return out;
  }

  std::string key_id() const { return bytes(key_id_); }

  static std::string base64(std::string_view raw) {
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data(raw), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

 private:
  static const unsigned char* data(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
  }
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& array) {
    return std::string(reinterpret_cast<const char*>(array.data()), N);
  }
  std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, data(message), message.size(), secret_key_.data());
    return bytes(signature);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace quillmere::test
