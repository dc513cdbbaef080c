// Test support: watches every kill() the code under test makes (the unit tests link with
// `-Wl,--wrap=kill`, which routes those calls through signal_watch.cpp).
#pragma once

#include <cstddef>

namespace tavix::testing {

/// How many process groups were signalled although their leader, a child of this
/// process, had already been reaped. Such a group id may belong to strangers by then.
std::size_t group_signals_after_reaping();

}  // namespace tavix::testing
