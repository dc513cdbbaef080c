// Wall-clock time in milliseconds, behind a seam so tests can move time on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace devnode {

/// Milliseconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;

Clock system_clock();
/// RFC 3339 text in UTC with milliseconds, such as 2024-05-01T12:00:00.000Z.
std::string format_utc(std::int64_t epoch_ms);

}  // namespace devnode
