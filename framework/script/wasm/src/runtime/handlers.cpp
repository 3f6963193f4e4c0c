// Until the interpreter defines its handlers, each op stands for itself in the compiled code.
#include <stdint.h>

#include "runtime/code.h"

namespace zynwasm::detail {

namespace {

struct Table {
  const void *entries[static_cast<unsigned>(Op::count)];
  Table() {
    for (unsigned i = 0; i < static_cast<unsigned>(Op::count); ++i) {
      entries[i] = reinterpret_cast<const void *>(static_cast<uintptr_t>(i));
    }
  }
};

}  // namespace

const void *const *handlerTable() {
  static const Table table;
  return table.entries;
}

}  // namespace zynwasm::detail
