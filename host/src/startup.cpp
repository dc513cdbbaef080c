#include "startup.h"

#include <pthread.h>

namespace tavix {

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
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

}  // namespace tavix
