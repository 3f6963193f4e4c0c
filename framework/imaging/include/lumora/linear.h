/* The linear-light tables through which the library averages, blurs and composes 8-bit colours:
   an 8-bit value v is lumoraSrgbToLinear[16 v] in 12-bit linear light, and a 12-bit linear value
   l is lumoraLinearToSrgb[l] >> 4 in 8 bits. The curves take the exponent 2.2 with the sRGB
   thresholds and constants. */
#ifndef LUMORA_LINEAR_H
#define LUMORA_LINEAR_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

extern const uint16_t lumoraSrgbToLinear[4096];
extern const uint16_t lumoraLinearToSrgb[4096];

ZYN_END_DECLS

#endif
