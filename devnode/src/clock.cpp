/*
 * Gives the real wall clock as a Clock function and formats epoch milliseconds as UTC text.
 */
#include "clock.h"

#include <chrono>
#include <ctime>

namespace devnode {

Clock system_clock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

std::string format_utc(std::int64_t epoch_ms) {
  const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char millis[8];
  // The milliseconds come from the remainder: 1500 gives second 1 and ".500Z".
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(epoch_ms % 1000));
  return std::string(text, length) + millis;
}

}  // namespace devnode
