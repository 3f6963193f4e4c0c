// Saved images from outside: the input is opened as `load` opens bytes, then every cell is read,
// sub-views included.
#include <cstddef>
#include <cstdint>

#include "colview_internal.h"
#include "zynsal/mem.h"

using namespace colview::detail;

namespace {

void freeImage(void *, void *base, uint64_t) { ZynMem_free(base); }

bool ready() {
  Tcl_FindExecutable(nullptr);
  Colview_threadInit();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = ready();
  (void)once;
  PoolScope pool;
  void *copy = Colview_alloc(size);
  if (size > 0) memcpy(copy, data, size);
  ColviewSequence *mapped = Colview_newMapped(copy, size, freeImage, nullptr);
  // Every cell, up to a bound: a small image may describe a view of very many rows.
  int64_t budget = 1 << 16;
  if (ColviewSequence *view = Colview_openData(mapped, nullptr)) {
    Colview_readAll(view, kMaxDepth, &budget);
  }
  return 0;
}
