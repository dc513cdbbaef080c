// Runs start-up work on a thread of its own with a large stack.
#pragma once

#include <cstddef>
#include <functional>

namespace tavix {

inline constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

/// Runs `work` on a new thread whose stack is `stack_bytes` and waits for it.
/// Returns false when that thread cannot be created; `work` has then not run.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace tavix
