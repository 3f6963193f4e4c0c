// Decoding and validating a module, and the compiler of function bodies it drives.
#pragma once

#include <stdint.h>

#include "runtime/module.h"
#include "runtime/reader.h"

namespace zynwasm::detail {

// Scratch arrays of the body compiler, reused from one function to the next.
struct CompileScratch;
CompileScratch *compileScratchNew();
void compileScratchFree(CompileScratch *scratch);

// Validates the body of defined function funcIndex (locals and expression, up to its final end)
// and appends its code to module.code; false with the failure recorded in the reader.
bool compileBody(Module &module, uint32_t funcIndex, Reader &body, CompileScratch *scratch);

// A decoded, validated and compiled module, or null with a text in error (errorSize bytes).
Module *moduleLoad(const uint8_t *bytes, uint64_t size, char *error, uint32_t errorSize);
void moduleFree(Module *module);

}  // namespace zynwasm::detail
