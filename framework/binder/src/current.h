/* Per-thread tables (the GL module): each thread's slot holds a reference to the table bound on
   it and caches that table's entry array for the forwarders' hot path. The reference is dropped
   when the thread binds another table or ends, so a table is never freed while bound. */
#ifndef ZYNBINDER_CURRENT_H
#define ZYNBINDER_CURRENT_H

#include "module.h"

ZYN_BEGIN_DECLS

/* One thread's slot of one module, a thread-local variable of the generated module. */
typedef struct ZynStubCurrent {
  ZynStub *stub;        /* the bound table with one reference held by the slot, or null */
  void *const *entries; /* its entries once loaded and wide enough for the module, else null */
} ZynStubCurrent;

/* Binds stub (null: none) to the calling thread, taking a reference and dropping the one held on
   the table bound before; 0. */
int ZynStubCurrent_set(ZynStubModule *m, ZynStubCurrent *slot, ZynStub *stub);
/* The bound table; when none, a new unloaded table of the module bound now (the slot owns it);
   null when it cannot be made. */
ZynStub *ZynStubCurrent_getOrCreate(ZynStubModule *m, ZynStubCurrent *slot);
/* The entry at index of the bound table (null when none or unresolved); refreshes the cached
   entry array of a table loaded after it was bound. */
void *ZynStubCurrent_entry(ZynStubModule *m, ZynStubCurrent *slot, int32_t index)
    __attribute__((cold));
/* Logs one fatal line naming the module, the entry and why it cannot be called (no table bound
   on this thread, or not resolved for the bound one), then stops the process. */
void ZynStubCurrent_raiseMissing(ZynStubModule *m, ZynStub *stub, int32_t index)
    __attribute__((noreturn, cold));

ZYN_END_DECLS

#endif
