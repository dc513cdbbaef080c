#include "system_info.h"

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#include <cstdint>
#else
#include <sched.h>

#include <cerrno>
#include <memory>
#endif

#include "app_identity.h"

namespace tavix {

std::string_view build_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

#if defined(_WIN32)
unsigned available_cores() {
  // The process's affinity mask, as on Linux. It covers the processor group the process
  // runs in (up to 64 threads), which is where its threads are scheduled.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  const int count = std::popcount(static_cast<std::uint64_t>(process_mask));
  return count > 0 ? static_cast<unsigned>(count) : 1;
}
#else
unsigned available_cores() {
  // The affinity mask, not the machine's processor count: a process pinned to two CPUs
  // gets two. The mask is grown until it holds every CPU the kernel knows of.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                         [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return 1;
    CPU_ZERO_S(size, set.get());
    if (sched_getaffinity(0, size, set.get()) == 0) {
      const int count = CPU_COUNT_S(size, set.get());
      return count > 0 ? static_cast<unsigned>(count) : 1;
    }
    if (errno != EINVAL) return 1;
  }
  return 1;
}
#endif

SystemInfo system_info(std::string_view native_engine) {
  return SystemInfo{std::string(build_os()), std::string(build_arch()), identity::kVersion,
                    available_cores(), std::string(native_engine)};
}

}  // namespace tavix
