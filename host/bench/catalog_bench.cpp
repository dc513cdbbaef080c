// Serves every catalogue entry repeatedly and prints the mean time per entry
// (decompression and headers included).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app_context.h"

// worst_ms starts at 0, so the first entry's mean always replaces it.
int main() {
  const tavix::AppContext context = tavix::build_app_context();
  constexpr int kRounds = 200;
  double worst_ms = 0;
  std::size_t total_bytes = 0;
  // Each entry is served kRounds times back to back. Only the last round's body size is kept,
  // since every round of one entry decompresses the same bytes.
  for (const auto& entry : context.catalog.data().entries) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t body_size = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto response = context.catalog.serve(entry.key);
      if (!response) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(entry.key.size()), entry.key.data(),
                     response.error().c_str());
        return 1;
      }
      body_size = response->body.size();
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    // The mean per request: 50 ms over 200 rounds gives 0.25 ms.
    const double per_request = elapsed.count() / kRounds;
    worst_ms = std::max(worst_ms, per_request);
    total_bytes += body_size;
    // Keys are string_views, not NUL-terminated, so the precision argument limits each print to
    // the key's length.
    std::printf("%-28.*s %8zu B -> %7zu B  %.3f ms\n", static_cast<int>(entry.key.size()),
                entry.key.data(), entry.compressed.size(), body_size, per_request);
  }
  std::printf("entries: %zu, decompressed total: %zu B, slowest entry: %.3f ms (goal < 1 ms)\n",
              context.catalog.data().entries.size(), total_bytes, worst_ms);
  return 0;
}
