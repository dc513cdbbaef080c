/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and encodes bytes as padded Base64 by hand.
 * script_hash_source chains the two: it hashes a script's text and wraps the Base64 digest as a
 * quoted 'sha256-...' policy source.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tavix {

Sha256 sha256(std::string_view data) {
  Sha256 digest{};
  // Throws when EVP_Digest fails or reports any length other than the 32 bytes of Sha256.
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three input bytes becomes four characters, so 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8 |
                   static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte, such as 'M' (0x4D), gives n = 0x4D0000, which becomes "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string script_hash_source(std::string_view script_text) {
  const Sha256 digest = sha256(script_text);
  // The digest bytes are viewed as chars, so base64 reads them in place without a copy.
  const std::string_view digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  return "'sha256-" + base64(digest_bytes) + "'";
}

}  // namespace tavix
