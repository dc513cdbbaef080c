/*
 * Provides SHA-256 digests as "sha256:" plus 64 lowercase hex digits, hex and Base64 codecs,
 * random bytes, a timing-independent secret compare, and Ed25519 keys kept as PEM text with
 * 32-byte raw public keys. OpenSSL objects live in unique_ptrs with matching deleters, so each
 * return or throw frees them. Signing parses the PEM again on every call instead of caching a key
 * object.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace devnode {

namespace {

// Every digest text starts with this prefix; is_digest_text and digest_hex rely on its length of
// 7.
constexpr std::string_view kDigestPrefix = "sha256:";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// `digest` must point at SHA256_DIGEST_LENGTH (32) bytes.
std::string digest_text_of(const unsigned char* digest) {
  return std::string(kDigestPrefix) +
         hex_encode(std::string_view(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH));
}

// The table is built at compile time; -1 marks any byte outside the alphabet, '=' included.
constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& value : values) value = -1;
  for (int i = 0; i < 64; ++i)
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto kBase64Values = base64_values();

// Returns null when the buffer cannot be made, the PEM does not parse, or the key is not Ed25519,
// so signing never uses another key type.
Pkey read_private_key(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

// Ed25519 public keys are exactly 32 bytes; any other length throws.
std::string raw_public_key(EVP_PKEY* key) {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) !=
          1 ||
      length != 32) {
    throw std::runtime_error("cannot read an Ed25519 public key");
  }
  return raw;
}

}  // namespace

std::string sha256_text(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return digest_text_of(digest);
}

struct Sha256Stream::State {
  MdCtx context{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : state_(new State) {
  // The state is deleted before throwing because a destructor does not run when its constructor
  // throws.
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    delete state_;
    throw std::runtime_error("SHA-256 is unavailable");
  }
}
Sha256Stream::~Sha256Stream() { delete state_; }

void Sha256Stream::update(std::string_view data) {
  EVP_DigestUpdate(state_->context.get(), data.data(), data.size());
}

// Bytes fed through update in any split give the same text as sha256_text on the joined bytes.
std::string Sha256Stream::finish() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest, &length);
  return digest_text_of(digest);
}

// Reads 64 KiB blocks; the last short read is still hashed through gcount. An empty file gives the
// digest of empty input.
Result<std::string> sha256_file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.filename().string());
  Sha256Stream stream;
  std::string block(1 << 16, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    stream.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  // End of file sets failbit as well, so only badbit separates a real read error from a normal
  // end.
  if (in.bad()) return fail("cannot read " + file.filename().string());
  return stream.finish();
}

bool is_digest_text(std::string_view text) {
  // Exactly 71 characters are required: the prefix plus 64 lowercase hex digits. Uppercase digits
  // are rejected.
  if (text.size() != kDigestPrefix.size() + 64 || !text.starts_with(kDigestPrefix)) return false;
  for (char c : text.substr(kDigestPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string_view digest_hex(std::string_view digest_text) {
  // No check is made here; the text is expected to have passed is_digest_text.
  return digest_text.substr(kDigestPrefix.size());
}

std::string hex_encode(std::string_view data) {
  std::string hex;
  hex.reserve(data.size() * 2);
  for (unsigned char byte : data) {
    // The high nibble comes first: byte 0xa5 becomes "a5".
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0x0f]);
  }
  return hex;
}

std::string base64_encode(std::string_view data) {
  std::string text;
  // Four characters per started group of three bytes: 5 bytes give 8 characters.
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    text.push_back(kBase64Alphabet[(group >> 18) & 63]);
    text.push_back(kBase64Alphabet[(group >> 12) & 63]);
    text.push_back(kBase64Alphabet[(group >> 6) & 63]);
    text.push_back(kBase64Alphabet[group & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and "=="; two give three characters and "=". "M"
    // (0x4D) encodes as "TQ==".
    const std::uint32_t group = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    text.push_back(kBase64Alphabet[(group >> 18) & 63]);
    text.push_back(kBase64Alphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

Result<std::string> base64_decode(std::string_view text) {
  // Empty text passes this check and decodes to an empty string.
  if (text.size() % 4 != 0) return fail("Base64 text must be a multiple of 4 characters long");
  std::size_t padding = 0;
  // Padding is counted only from trailing '='; an '=' anywhere else has table value -1 and fails
  // below.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string data;
  data.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // A padding position adds six zero bits, so the byte shifts below stay aligned to a full
      // 24-bit group.
      const bool is_padding = last && j >= 4 - padding;
      if (is_padding) {
        if (c != '=') return fail("Base64 text has misplaced padding");
        group <<= 6;
        continue;
      }
      const auto value = kBase64Values[static_cast<unsigned char>(c)];
      if (value < 0) return fail("Base64 text holds a character outside its alphabet");
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Each group gives three bytes, minus one for each padding character: "TQ==" gives a single
    // byte.
    data.push_back(static_cast<char>((group >> 16) & 0xff));
    if (!(last && padding == 2)) data.push_back(static_cast<char>((group >> 8) & 0xff));
    if (!(last && padding >= 1)) data.push_back(static_cast<char>(group & 0xff));
  }
  return data;
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes takes an int length, so `count` is narrowed to int.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the random source failed");
  }
  return bytes;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // Compare digests of both, so that neither the length nor the first difference of
  // the secret shows in the time taken.
  unsigned char digest_a[SHA256_DIGEST_LENGTH];
  unsigned char digest_b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digest_a);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digest_b);
  return CRYPTO_memcmp(digest_a, digest_b, SHA256_DIGEST_LENGTH) == 0;
}

// Creates a fresh key and writes it as unencrypted PEM (no cipher or password). It returns that
// text together with the raw 32-byte public key.
Ed25519KeyPair ed25519_generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &raw) != 1) {
    throw std::runtime_error("cannot generate an Ed25519 key");
  }
  Pkey key(raw);
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write an Ed25519 key");
  }
  char* pem = nullptr;
  // The pointer refers to memory inside the BIO, so it is copied into a string before the BIO is
  // freed.
  const long length = BIO_get_mem_data(bio.get(), &pem);
  return {std::string(pem, static_cast<std::size_t>(length)), raw_public_key(key.get())};
}

// The PEM is parsed only to validate it and read the public key; the stored private text is the
// input unchanged.
Result<Ed25519KeyPair> ed25519_from_pem(const std::string& private_pem) {
  Pkey key = read_private_key(private_pem);
  if (!key) return fail("not an Ed25519 private key in PEM form");
  return Ed25519KeyPair{private_pem, raw_public_key(key.get())};
}

Result<std::string> ed25519_sign(const std::string& private_pem, std::string_view message) {
  Pkey key = read_private_key(private_pem);
  if (!key) return fail("not an Ed25519 private key in PEM form");
  MdCtx context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 signs the whole message in one step, so no digest is given to the init call and the
  // one-shot EVP_DigestSign is used.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return fail("signing failed");
  }
  signature.resize(length);
  return signature;
}

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  // Wrong sizes are rejected before any OpenSSL call; an unusable key or context also returns
  // false rather than an error.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(public_key.data()),
                                       public_key.size()));
  MdCtx context(EVP_MD_CTX_new());
  if (!key || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace devnode
