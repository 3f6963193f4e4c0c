// Unicode case folding over generated branch trees (tools/gen_casefold.py), so the system layer
// can compare text without regard to case with no tables to load or initialise.
#include "zynsal/unicode.h"

namespace {
#include "casefold_tables.inc"
}  // namespace

extern "C" {

uint32_t ZynUnicode_foldCommon(uint32_t codePoint) { return foldCommonTree(codePoint); }

uint32_t ZynUnicode_foldSimple(uint32_t codePoint) {
  return foldCommonTree(foldSimpleOnlyTree(codePoint));
}

int ZynUnicode_foldFull(uint32_t codePoint, uint32_t *out) {
  uint32_t scratch[3];
  uint32_t *dst = out ? out : scratch;
  if (int n = foldFullTree(codePoint, dst)) return n;
  dst[0] = foldCommonTree(codePoint);
  return 1;
}
}
