// Per-thread tables: a thread's slot owns one reference to the table bound on it, so a context's
// table destroyed on one thread stays alive on another thread that still has it bound, and a
// thread that ends gives its reference back.
#include "current.h"

#include <unistd.h>

#include "zynsal/format.h"
#include "zynsal/log.h"

namespace {

// The slots a thread has used; their references are dropped when the thread ends. A thread
// touches one slot per per-thread module, and there are only a few such modules.
struct ThreadSlots {
  static constexpr int kMax = 8;
  ZynStubCurrent *slots[kMax] = {};
  int count = 0;

  void remember(ZynStubCurrent *slot) {
    for (int i = 0; i < count; ++i)
      if (slots[i] == slot) return;
    if (count < kMax) slots[count++] = slot;
  }

  ~ThreadSlots() {
    // The process's first thread runs its thread-local destructors at the start of exit(),
    // before the exit handlers and static destructors, which may still call GL with its context
    // current: its bindings stay until the process is gone.
    if (getpid() == gettid()) return;
    for (int i = 0; i < count; ++i) {
      ZynStub *stub = slots[i]->stub;
      slots[i]->stub = nullptr;
      slots[i]->entries = nullptr;
      ZynStub_release(stub);
    }
  }
};

thread_local ThreadSlots threadSlots;

// The forwarders index the cached array without a bounds check: only an array that covers the
// module's whole name table is cached.
void *const *cacheable(const ZynStubModule *m, const ZynStub *stub) {
  if (!stub || ZynStub_getCount(stub) < m->count) return nullptr;
  return ZynStubInternal_entries(stub);
}

}  // namespace

extern "C" {

int ZynStubCurrent_set(ZynStubModule *m, ZynStubCurrent *slot, ZynStub *stub) {
  if (!m || !slot) return -1;
  ZynStub *old = slot->stub;
  if (stub == old) return 0;
  if (stub) {
    ZynStub_retain(stub);
    threadSlots.remember(slot);
  }
  slot->stub = stub;
  slot->entries = cacheable(m, stub);
  ZynStub_release(old);
  return 0;
}

ZynStub *ZynStubCurrent_getOrCreate(ZynStubModule *m, ZynStubCurrent *slot) {
  if (!m || !slot) return nullptr;
  if (slot->stub) return slot->stub;
  ZynStub *stub = ZynStubModule_new(m);
  if (!stub) return nullptr;
  ZynStubCurrent_set(m, slot, stub);
  ZynStub_release(stub);  // the slot's reference is the only one
  return slot->stub;
}

void *ZynStubCurrent_entry(ZynStubModule *m, ZynStubCurrent *slot, int32_t index) {
  if (!m || !slot || !slot->stub) return nullptr;
  if (!slot->entries) slot->entries = cacheable(m, slot->stub);
  return ZynStub_getEntry(slot->stub, index);
}

void ZynStubCurrent_raiseMissing(ZynStubModule *m, ZynStub *stub, int32_t index) {
  const char *table = m && m->table ? m->table : "?";
  const char *name = ZynStubModule_nameOf(m, index);
  if (!name) name = "?";
  char tag[48];
  ZynFormat_snprintf(tag, sizeof tag, "zynbinder::%s", table);
  if (!stub) {
    ZynLog_print(ZYN_LOG_FATAL, tag,
                 "cannot call %s: no context is current on this thread, so no %s table is bound",
                 name, table);
  } else {
    ZynLog_print(ZYN_LOG_FATAL, tag, "cannot call %s: the current context's %s table lacks it",
                 name, table);
  }
  ZynSys_trap();
}

}  // extern "C"
