// Internals of the lock module shared with its tests: the deadline arithmetic of timed waits.
#pragma once

#include <stdint.h>
#include <time.h>

namespace zynsal {

// now + timeoutMs milliseconds, with whole seconds carried out of the nanoseconds.
struct timespec deadlineAfter(struct timespec now, uint32_t timeoutMs);

}  // namespace zynsal
