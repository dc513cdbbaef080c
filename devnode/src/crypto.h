// Digests, Base64, random bytes and Ed25519 signatures (OpenSSL underneath).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace devnode {

using Bytes = std::vector<std::uint8_t>;

/// "sha256:" followed by 64 lower-case hexadecimal digits: the one digest form the
/// client and the node exchange, compared as exact text.
std::string sha256_text(std::string_view data);
/// The digest text of a file's content, read in blocks.
Result<std::string> sha256_file_text(const std::filesystem::path& file);
/// Whether `text` is digest text in exactly the form above.
bool is_digest_text(std::string_view text);
/// The 64 hexadecimal digits of digest text (its part after "sha256:").
std::string_view digest_hex(std::string_view digest_text);

/// Incremental SHA-256 for content that arrives in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  /// The digest text of everything given; the stream is spent afterwards.
  std::string finish();

 private:
  struct State;
  State* state_;
};

std::string hex_encode(std::string_view data);

/// Standard Base64 with padding (RFC 4648, section 4).
std::string base64_encode(std::string_view data);
/// Strict decoding: the standard alphabet, padding required, nothing else allowed.
Result<std::string> base64_decode(std::string_view text);

/// `count` bytes from the operating system's random source; throws when it fails,
/// since nothing secret may be made without it.
std::string random_bytes(std::size_t count);

/// Equality of two secrets in time that does not depend on where they differ.
bool secrets_equal(std::string_view a, std::string_view b);

/// An Ed25519 key pair kept as its PKCS#8 PEM text.
struct Ed25519KeyPair {
  std::string private_pem;
  std::string public_key;  // the raw 32 bytes
};
Ed25519KeyPair ed25519_generate();
/// The key pair of a PEM private key; fails when the text is not an Ed25519 key.
Result<Ed25519KeyPair> ed25519_from_pem(const std::string& private_pem);
Result<std::string> ed25519_sign(const std::string& private_pem, std::string_view message);
/// Whether `signature` (64 raw bytes) is `public_key`'s (32 raw bytes) over `message`.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

}  // namespace devnode
