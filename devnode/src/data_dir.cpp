/*
 * Sets up and reads the node's data directory and the two secrets kept in it. prepare_data_dir
 * makes sure the directory exists, is a directory, has no group or other permission bits and
 * belongs to the effective user. load_node_secrets asks load_or_create_secret for the token file
 * and then the identity key file. Each existing file is read back whole, and each missing one is
 * made by its callback and stored through write_file_atomically, which writes a randomly named
 * temporary file, flushes it and renames it over the target.
 */
#include "data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

namespace devnode {

namespace {

// Reads errno when called, so it must run before any other call that could overwrite it.
std::string system_error_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A single write may take fewer bytes than asked, so the rest is written in a loop; EINTR is
// retried, and any other failure returns false with errno left as write set it.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::filesystem::path default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path; an empty or relative value falls
  // through to HOME, and with HOME unset the result is the relative path
  // ./.local/share/tavix-devnode.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "tavix-devnode";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".local/share/tavix-devnode";
}

Result<Done> prepare_data_dir(const std::filesystem::path& dir) {
  std::error_code error;
  // A failure to make the parents is held in `error` and not reported here; it then shows up as
  // mkdir's failure just below.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
  // Owner-only from the first moment: no window in which others could open it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(system_error_text("cannot create " + dir.string()));
  }
  // A directory that already existed (EEXIST) kept whatever mode it had, so its mode and owner are
  // checked with stat rather than assumed.
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0)
    return fail(system_error_text("cannot read " + dir.string()));
  if (!S_ISDIR(status.st_mode)) return fail(dir.string() + " is not a directory");
  // Any group or other bit refuses the directory, for example mode 0750 is reported as "0750".
  // Unlike a secret file, the directory's mode is not changed here.
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return fail("the data directory " + dir.string() + " is open to other users (mode " + mode +
                "); it holds the node's token and keys, so the node will not use it. Make it "
                "owner-only with: chmod 700 " +
                dir.string());
  }
  if (status.st_uid != ::geteuid()) {
    return fail("the data directory " + dir.string() + " belongs to another user");
  }
  return Done{};
}

Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view content,
                                   unsigned mode) {
  // Six random bytes give a 12-digit hexadecimal suffix, such as "token.tmp-" and 12 digits.
  // O_EXCL makes creation fail instead of reusing a file that already has that name.
  const std::string temporary = file.string() + ".tmp-" + hex_encode(random_bytes(6));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error_text("cannot create " + temporary));
  // fsync runs only when every byte was written, and it completes before the rename, so the name
  // never points at content that is not yet on disk.
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  // Kept before close, which can change errno.
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    // If the write or fsync failed, the errno saved from it is restored; otherwise the current
    // errno is rename's.
    errno = written ? errno : saved;
    // The message is built before unlink so that unlink cannot change the errno it reports.
    const std::string message = system_error_text("cannot write " + file.string());
    ::unlink(temporary.c_str());
    return fail(message);
  }
  return Done{};
}

Result<std::string> load_or_create_secret(const std::filesystem::path& file,
                                          const std::function<std::string()>& make) {
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0) {
    if ((status.st_mode & 077) != 0) {
      std::cerr << "[devnode] " << file.string()
                << " was readable by others; its permissions are now owner-only\n";
      if (::chmod(file.c_str(), 0600) != 0) {
        return fail(system_error_text("cannot restrict " + file.string()));
      }
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Reading to the end sets eof, which counts as success; a stream that fails without reaching
    // eof, as when the file cannot be opened, is an error.
    if (!in.good() && !in.eof()) return fail("cannot read " + file.string());
    return text;
  }
  // Only a missing file leads to creating one; any other stat failure, such as EACCES, is reported
  // instead of overwriting the file.
  if (errno != ENOENT) return fail(system_error_text("cannot read " + file.string()));
  std::string text = make();
  auto written = write_file_atomically(file, text, 0600);
  if (!written) return fail(written.error());
  return text;
}

std::string did_of(const std::string& public_key) {
  const std::string digest = sha256_text(public_key);
  // The hash covers the raw 32-byte key. The first 32 hexadecimal digits of the digest are the
  // first 16 of its 32 bytes.
  return "did:tavix:devnet:" + std::string(digest_hex(digest).substr(0, 32));
}

Result<NodeSecrets> load_node_secrets(const std::filesystem::path& data_dir) {
  NodeSecrets secrets;
  // A new token is 32 random bytes written as 64 hexadecimal digits and a newline.
  auto token =
      load_or_create_secret(data_dir / "token", [] { return hex_encode(random_bytes(32)) + "\n"; });
  if (!token) return fail(token.error());
  secrets.token = *token;
  // Trailing whitespace is dropped, so the newline written above, or one added by an editor, is
  // not part of the token.
  while (!secrets.token.empty() && std::isspace(static_cast<unsigned char>(secrets.token.back()))) {
    secrets.token.pop_back();
  }
  // Fewer than 32 characters after trimming, including an empty file, is refused rather than
  // replaced.
  if (secrets.token.size() < 32) {
    return fail((data_dir / "token").string() +
                " holds no usable token; delete it to make a new one");
  }
  auto key = load_or_create_secret(data_dir / "identity.key",
                                   [] { return ed25519_generate().private_pem; });
  if (!key) return fail(key.error());
  // The stored PEM is parsed again on every load; a file that is not an Ed25519 key fails with its
  // path in the message.
  auto identity = ed25519_from_pem(*key);
  if (!identity) return fail((data_dir / "identity.key").string() + ": " + identity.error());
  secrets.identity = *identity;
  // The DID is not stored in the directory: it is derived again from the public key each time.
  secrets.did = did_of(secrets.identity.public_key);
  return secrets;
}

}  // namespace devnode
