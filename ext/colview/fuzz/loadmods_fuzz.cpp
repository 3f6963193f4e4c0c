// Saved modifications from outside: the input is a saved view followed by a modification image;
// the modifications are applied to that view as `loadmods` applies them, then every cell of the
// result is read, sub-views included.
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

ColviewSequence *mappedCopy(const uint8_t *data, size_t size) {
  void *copy = Colview_alloc(size);
  if (size > 0) memcpy(copy, data, size);
  return Colview_newMapped(copy, size, freeImage, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = ready();
  (void)once;
  PoolScope pool;
  // The modifications end the input; the base view is the image that ends where they begin.
  uint64_t total, root;
  if (!Colview_findImage(data, size, &total, &root)) return 0;
  ColviewSequence *base = Colview_openData(mappedCopy(data, size - total), nullptr);
  // Applying changes costs time in proportion to the base, which callers hold: a base of very
  // many rows (a few bytes describe 2^31) only slows the run down.
  if (base == nullptr || Colview_rows(base) > (1 << 20)) return 0;
  int64_t budget = 1 << 16;
  if (ColviewSequence *view = Colview_openData(mappedCopy(data, size), base)) {
    Colview_readAll(view, kMaxDepth, &budget);
  }
  return 0;
}
