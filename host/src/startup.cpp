#include "startup.h"

#include <pthread.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tavix {
namespace {

bool run_on_new_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  // std::thread cannot choose its stack size, so this one thread is made by hand.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool configured = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread{};
  const bool created = configured && pthread_create(
                                         &thread, &attributes,
                                         [](void* argument) -> void* {
                                           (*static_cast<const std::function<void()>*>(argument))();
                                           return nullptr;
                                         },
                                         const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

bool main_stack_allows([[maybe_unused]] std::size_t stack_bytes) {
#ifdef _WIN32
  // The main thread's stack is fixed by the executable's header (1 MiB by default), so
  // the context is always built on a thread of its own.
  return false;
#else
  // Only the main thread's stack grows up to the limit; other threads' stacks are fixed.
  if (::getpid() != ::gettid()) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= stack_bytes;
#endif
}

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  if (main_stack_allows(stack_bytes)) {
    work();
    return true;
  }
  return run_on_new_thread(stack_bytes, work);
}

}  // namespace tavix
