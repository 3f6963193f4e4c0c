// Module-building helpers and the counting allocator of the native tests.
#include "fixture.h"

#include <atomic>

#include "zynsal/mem.h"

namespace wasmtest {

namespace {

// Builds wasm binaries from small concatenated byte pieces and hands them to the loader under an
// allocator that remembers the largest block requested. load calls initRuntime first, so the hooks
// are in place before bytes are parsed; a test resets the maximum, loads, then reads it.
std::atomic<uint64_t> gLargest{0};

// A failed exchange reloads seen, so the loop ends once size is stored or another thread has
// stored something at least as large.
void note(uint64_t size) {
  uint64_t seen = gLargest.load();
  while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
  }
}

void *countingAlloc(uint64_t size) {
  note(size);
  return ZynMem_alloc(size);
}

void *countingRealloc(void *block, uint64_t size) {
  note(size);
  return ZynMem_realloc(block, size);
}

void countingFree(void *block) { ZynMem_free(block); }

}  // namespace

Bytes leb(uint64_t value) {
  Bytes out;
  do {
    uint8_t b = value & 0x7F;
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(b);
  } while (value);
  return out;
}

// Value 1 at width 3 gives 81 80 00. Width can be at most 10, since an eleventh byte would shift a
// 64-bit value by 70.
Bytes paddedLeb(uint64_t value, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) {
    uint8_t b = (value >> (7 * i)) & 0x7F;
    if (i + 1 < width) b |= 0x80;
    out.push_back(b);
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes section(uint8_t id, const Bytes &body) { return Bytes{id} + leb(body.size()) + body; }

Bytes header() { return {0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00}; }

Bytes oneFunction(const Bytes &body) {
  return header() + section(1, {0x01, 0x60, 0x00, 0x00}) + section(3, {0x01, 0x00}) +
         section(10, Bytes{0x01} + leb(body.size()) + body);
}

void initRuntime() {
  static const bool done = [] {
    static const zynwasm::detail::Allocator a{countingAlloc, countingRealloc, countingFree};
    return zynwasm::detail::runtimeInit(&a) == 0;
  }();
  (void)done;
}

uint64_t largestAllocation() { return gLargest.load(); }
void resetAllocationStats() { gLargest.store(0); }

zynwasm::detail::Module *load(const Bytes &bytes, std::string *error) {
  initRuntime();
  char text[128];
  zynwasm::detail::Module *m =
      zynwasm::detail::moduleLoad(bytes.data(), bytes.size(), text, sizeof text);
  if (error) *error = m ? "" : text;
  return m;
}

}  // namespace wasmtest
