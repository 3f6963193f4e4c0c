// Fuzzes the decoder and validator on arbitrary bytes; whatever loads is instantiated with a
// resolver that links nothing, within a small memory and table ceiling.
#include <stddef.h>
#include <stdint.h>

#include "zynwasm_internal.h"

namespace rt = zynwasm::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    rt::runtimeInit(nullptr);
    rt::setInstanceLimits(256, 1 << 16);
    return true;
  }();
  (void)ready;
  char error[128];
  rt::Module *m = rt::moduleLoad(data, size, error, sizeof error);
  if (m == nullptr) return 0;
  rt::Instance *i = rt::instantiate(m, 16384, 0, nullptr, nullptr, error, sizeof error);
  if (i != nullptr) {
    for (uint32_t k = 0; k < rt::instanceExportCount(i); ++k) {
      if (rt::instanceExportFunc(i, k) == nullptr || rt::instanceExportName(i, k) == nullptr) {
        __builtin_trap();
      }
    }
    rt::instanceFree(i);
  }
  rt::moduleFree(m);
  return 0;
}
