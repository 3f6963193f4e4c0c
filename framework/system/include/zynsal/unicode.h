/* Unicode case folding (common, simple and full) from the Unicode 15.1 CaseFolding data; the
   Turkic mappings are never applied. A branch tree in code: nothing to initialise. */
#ifndef ZYNSAL_UNICODE_H
#define ZYNSAL_UNICODE_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* The common (status C) folding, else the code point itself. */
uint32_t ZynUnicode_foldCommon(uint32_t codePoint);
/* The simple folding: status S where present, then the common folding. */
uint32_t ZynUnicode_foldSimple(uint32_t codePoint);
/* The full folding into out (room for 3): the status F mapping when there is one, else the common
   folding; returns the count (1 to 3). A null out only counts. */
int ZynUnicode_foldFull(uint32_t codePoint, uint32_t *out);

ZYN_END_DECLS

#endif
