// What the window does when its page's web process dies.
#pragma once

#include <chrono>
#include <optional>

namespace tavix {

/// Reload once; a page that dies again soon after is not cured by reloading, so the
/// window then shows a plain message instead of reloading in a loop.
class CrashRecovery {
 public:
  enum class Action { reload, show_message };

  static constexpr std::chrono::seconds kCrashLoopWindow{30};

  Action on_crash(std::chrono::steady_clock::time_point now) {
    const bool again_soon = last_crash_ && now - *last_crash_ < kCrashLoopWindow;
    last_crash_ = now;
    return again_soon ? Action::show_message : Action::reload;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_crash_;
};

}  // namespace tavix
