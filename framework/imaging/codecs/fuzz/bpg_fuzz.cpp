// Arbitrary bytes as a BPG header: the reader must end cleanly and leave no bitmap bigger than
// the options allow.
#include "lumora/bpgcodec.h"
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzzReader(data, size, LumoraBpg_read);
}
