// Runs start-up work on a stack of a known size.
#pragma once

#include <cstddef>
#include <functional>

namespace tavix {

inline constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

/// Whether the calling thread is the process's main thread and may grow its stack to
/// `stack_bytes` (the stack limit allows it).
bool main_stack_allows(std::size_t stack_bytes);

/// Runs `work` with at least `stack_bytes` of stack: on the calling main thread when
/// its stack may grow that far, otherwise on a new thread with that stack, waited for.
/// Returns false when that thread cannot be created; `work` has then not run.
bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace tavix
