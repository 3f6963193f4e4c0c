// What the logger needs of the terminal beyond its public interface.
#pragma once

#include <cstdint>

#include "zynsal/term.h"

namespace zynsal::term {

// Opens an output block like ZynTerm_beginOutput, without the cursor save (log lines must leave
// the cursor after themselves); 0 or -1.
int beginBlock(ZynTerm *term, int32_t stream);
// Closes a block opened by beginBlock; 0 or -1.
int endBlock(ZynTerm *term);
// Capability bits of a stream (3 or 4); 0 for others.
int32_t streamCapabilities(ZynTerm *term, int32_t stream);

}  // namespace zynsal::term
