// Shared pieces of the native tests: module bytes built by hand, and a counting allocator that
// the runtime layer is initialised with, so tests can bound what a load allocates.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "zynwasm_internal.h"

namespace wasmtest {

using Bytes = std::vector<uint8_t>;

Bytes leb(uint64_t value);
// value padded to exactly width bytes.
Bytes paddedLeb(uint64_t value, int width);
Bytes section(uint8_t id, const Bytes &body);
Bytes operator+(Bytes a, const Bytes &b);
Bytes header();
// A module of one () -> () function with the given body (locals and code, final end included).
Bytes oneFunction(const Bytes &body);

// The runtime layer initialised once with the counting allocator.
void initRuntime();
// Largest single block asked for since the last reset.
uint64_t largestAllocation();
void resetAllocationStats();

// Loads bytes; the module (to be freed with moduleFree) or null, with the error text.
zynwasm::detail::Module *load(const Bytes &bytes, std::string *error = nullptr);

}  // namespace wasmtest
