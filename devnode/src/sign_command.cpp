/*
 * Implements the sign subcommand. Arguments are parsed into SignOptions, the signing key is loaded
 * or made (with its .pub line when new), and the files are written as a signed package to --out.
 * Last, the key's authority line is either appended to the trusted-authorities file or printed for
 * the user. Usage mistakes exit with 2, failures once work has begun with 1, and success and
 * --help with 0.
 */
#include "sign_command.h"

#include <fstream>
#include <iostream>

#include "crypto.h"
#include "data_dir.h"
#include "package_archive.h"

namespace devnode {

namespace {

constexpr const char* kUsage =
    R"(Usage: tavix-devnode sign --key KEYFILE --id ID --version VERSION --out ZIP
                          [--authority NAME] [--trust] [--data-dir DIR] FILE...

Writes ZIP holding the FILEs (each under its file name), the package description
tavix-package.json and its Ed25519 signature tavix-package.sig. When KEYFILE does not
exist a new key pair is made: KEYFILE (the private key, owner-only) and KEYFILE.pub (the
line that trusts it). --trust adds that line to the node's trusted-authorities file in
DIR (default $XDG_DATA_HOME/tavix-devnode); the node reads it at each staging.
)";

struct SignOptions {
  std::filesystem::path key;
  std::string id;
  std::string version;
  std::filesystem::path out;
  std::string authority = "development";
  bool trust = false;
  std::filesystem::path data_dir;
  std::vector<std::filesystem::path> files;
};

// Exit status 2 marks a usage mistake, kept apart from the 1 returned when the work itself fails.
int usage_error(const std::string& message) {
  std::cerr << "tavix-devnode sign: " << message << "\n\n" << kUsage;
  return 2;
}

// The factory lambda runs only when load_or_create_secret has to make a new secret, so made tells
// the two cases apart. Only a newly made key gets a KEYFILE.pub, which holds just the authority
// line built from the public key. A PEM that will not parse is reported with the key path in
// front.
Result<Ed25519KeyPair> load_or_make_key(const SignOptions& options) {
  bool made = false;
  auto pem = load_or_create_secret(options.key, [&made] {
    made = true;
    return ed25519_generate().private_pem;
  });
  if (!pem) return fail(pem.error());
  auto key = ed25519_from_pem(*pem);
  if (!key) return fail(options.key.string() + ": " + key.error());
  if (made) {
    const auto line = authority_line(options.authority, key->public_key) + "\n";
    auto written = write_file_atomically(options.key.string() + ".pub", line, 0644);
    if (!written) return fail(written.error());
    std::cout << "made a new signing key " << options.key.string() << " (public part in "
              << options.key.string() << ".pub)\n";
  }
  return key;
}

}  // namespace

int run_sign_command(const std::vector<std::string>& arguments) {
  SignOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // These options take the next argument verbatim, even one starting with --, so --id --trust
    // sets the id to "--trust".
    const bool takes_value = name == "--key" || name == "--id" || name == "--version" ||
                             name == "--out" || name == "--authority" || name == "--data-dir";
    // --help wins wherever it stands, unless an earlier argument has already ended the parse with
    // a usage error.
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (name == "--trust") {
      options.trust = true;
    } else if (takes_value) {
      if (i + 1 >= arguments.size()) return usage_error(name + " needs a value");
      const std::string& value = arguments[++i];
      if (name == "--key") options.key = value;
      if (name == "--id") options.id = value;
      if (name == "--version") options.version = value;
      if (name == "--out") options.out = value;
      if (name == "--authority") options.authority = value;
      if (name == "--data-dir") options.data_dir = value;
    } else if (name.starts_with("--")) {
      return usage_error("unknown option '" + name + "'");
    } else {
      // Any other argument, including one with a single leading dash, is a file to pack; their
      // number is not checked here.
      options.files.emplace_back(name);
    }
  }
  if (options.key.empty() || options.id.empty() || options.version.empty() || options.out.empty()) {
    return usage_error("--key, --id, --version and --out are required");
  }
  // The name goes into a one-line authority entry, so space, tab and newline are refused.
  if (options.authority.find_first_of(" \t\n") != std::string::npos) {
    return usage_error("--authority must be one word");
  }

  auto key = load_or_make_key(options);
  if (!key) {
    std::cerr << "tavix-devnode sign: " << key.error() << '\n';
    return 1;
  }
  auto signed_package = write_signed_package(options.out, key->private_pem, options.id,
                                             options.version, options.files);
  if (!signed_package) {
    std::cerr << "tavix-devnode sign: " << signed_package.error() << '\n';
    return 1;
  }
  const std::string line = authority_line(options.authority, key->public_key);
  std::cout << "signed " << options.out.string() << ": " << options.id << ' ' << options.version
            << ", " << options.files.size()
            << " file(s), key ed25519:" << base64_encode(key->public_key) << '\n';
  if (options.trust) {
    const auto dir = options.data_dir.empty() ? default_data_dir() : options.data_dir;
    auto prepared = prepare_data_dir(dir);
    if (!prepared) {
      std::cerr << "tavix-devnode sign: " << prepared.error() << '\n';
      return 1;
    }
    const auto file = dir / "trusted-authorities";
    // A key counts as trusted when any listed authority has the same public key, whatever its
    // name. When the file cannot be read, present stays false and the line is appended, with
    // std::ios::app creating the file if it is absent.
    auto trusted = read_trusted_authorities(file);
    bool present = false;
    if (trusted) {
      for (const auto& authority : *trusted) present |= authority.public_key == key->public_key;
    }
    if (!present) std::ofstream(file, std::ios::app) << line << '\n';
    std::cout << (present ? "already trusted in " : "trusted in ") << file.string() << '\n';
  } else {
    std::cout << "to trust it, add this line to the node's trusted-authorities file:\n  " << line
              << '\n';
  }
  return 0;
}

}  // namespace devnode
