// The facts that get_system_info reports.
#pragma once

#include <string>
#include <string_view>

namespace tavix {

struct SystemInfo {
  std::string os;
  std::string arch;
  std::string client_version;
  unsigned cores = 1;
  std::string native_engine;
};

/// The operating system and processor architecture the host was built for, as words.
std::string_view build_os();
std::string_view build_arch();

/// Hardware threads this process may run on (its CPU affinity); 1 when unknown.
unsigned available_cores();

/// The record, with `native_engine` named by the window backend.
SystemInfo system_info(std::string_view native_engine);

}  // namespace tavix
