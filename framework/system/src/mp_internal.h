// Pool internals that the tests reach: the worker count rule and the processor count source.
#pragma once

#include <stdint.h>

namespace zynmp {

// Workers wanted for a processor count (before any requested size applies).
int32_t wantedWorkers(int32_t processors);

// Replaces the online-processor count read by pools that start afterwards (null: the system's
// own count). Each pool still reads it once.
void setProcessorCountSource(int32_t (*source)(void));

}  // namespace zynmp
