// The data directory: owner-only, holding the access token, the node's identity key,
// the database and the object content.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "crypto.h"
#include "result.h"

namespace devnode {

/// $XDG_DATA_HOME/tavix-devnode, or ~/.local/share/tavix-devnode.
std::filesystem::path default_data_dir();

/// Creates the directory (owner-only) when it is missing.
Result<Done> prepare_data_dir(const std::filesystem::path& dir);

/// Reads the secret file, or when it is absent writes `make()`'s text there with
/// owner-only permissions (a temporary file renamed into place, so a crash never
/// leaves half a secret). An existing file readable by others is tightened.
Result<std::string> load_or_create_secret(const std::filesystem::path& file,
                                          const std::function<std::string()>& make);

/// Writes `content` to `file` through a temporary file in the same directory that is
/// flushed to disk and renamed into place; `mode` is the new file's permissions.
Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view content,
                                   unsigned mode);

/// The node's secrets, made at first start and kept in the data directory.
struct NodeSecrets {
  std::string token;  // 64 hexadecimal digits: 256 random bits
  Ed25519KeyPair identity;
  std::string did;  // derived from the identity's public key
};
Result<NodeSecrets> load_node_secrets(const std::filesystem::path& data_dir);

/// "did:tavix:devnet:" and the first 16 bytes of the key's SHA-256 in hexadecimal.
std::string did_of(const std::string& public_key);

}  // namespace devnode
