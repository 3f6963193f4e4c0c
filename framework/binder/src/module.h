/* What every generated module hands to the shared module code: its data and its state. The
   generated sources are C, so this stays a plain C layout. */
#ifndef ZYNBINDER_MODULE_H
#define ZYNBINDER_MODULE_H

#include "zynbinder/stub.h"
#include "zynsal/lock.h"

ZYN_BEGIN_DECLS

enum {
  ZYN_STUB_OPEN = 0,      /* dlopen the first file of the list, names by dlsym */
  ZYN_STUB_OPEN_PROC = 1, /* the same, then names through the library's own lookup function */
  ZYN_STUB_CONTEXT = 2    /* nothing opened: the table's maker sets a resolver (GL) */
};

typedef struct ZynStubModule {
  const char *table;   /* "x11" */
  const char *library; /* "libX11", for the fatal line */
  int32_t count;
  const char *const *names; /* count names in byte order */
  const char *const *files; /* null-ended */
  const char *required;     /* "" for none */
  const char *procName;     /* ZYN_STUB_OPEN_PROC: the lookup function's name */
  int32_t loadKind;
  ZynStubLoadFn load;       /* the module's own load function */
  void (*initGlobal)(void); /* once routines in the shape ZynThread_once wants */
  void (*initThreadKey)(void);
  void (*releaseAtExit)(ZynStub *stub);
  /* State: written once under the once-controls, read with acquire loads afterwards. */
  ZynOnce globalOnce;
  ZynOnce keyOnce;
  ZynStub *global;
  void **entries; /* count entries in static storage: null until the global table
                     is loaded, then its entries (the table adopts the array) */
  ZynMPTls *key;  /* the calling thread's table; null when it could not be made */
} ZynStubModule;

/* Copies a loaded stub's entries into storage that outlives it and makes the stub use that
   storage from then on (it is not freed with the stub). */
void ZynStubInternal_adoptEntries(ZynStub *stub, void **storage);
/* The stub's entry array (count entries), or null before its first load. It stays in place for
   the stub's life once made. */
void *const *ZynStubInternal_entries(const ZynStub *stub);

int ZynStubModule_load(ZynStubModule *m, ZynStub *stub);
void ZynStubModule_initThreadKey(ZynStubModule *m);
void ZynStubModule_releaseAtExit(ZynStubModule *m, ZynStub *stub);
void ZynStubModule_initGlobal(ZynStubModule *m);
ZynStub *ZynStubModule_new(ZynStubModule *m);
ZynStub *ZynStubModule_getGlobal(ZynStubModule *m);
int ZynStubModule_setCurrent(ZynStubModule *m, ZynStub *stub);
ZynStub *ZynStubModule_getCurrent(ZynStubModule *m);
ZynStub *ZynStubModule_getOrCreateCurrent(ZynStubModule *m);
const char *ZynStubModule_nameOf(const ZynStubModule *m, int32_t index);
int32_t ZynStubModule_indexOf(const ZynStubModule *m, const char *name);
/* Logs one fatal line naming the module and the entry, then stops the process. */
void ZynStubModule_raiseMissing(ZynStubModule *m, ZynStub *stub, int32_t index)
    __attribute__((noreturn, cold));
/* The module's entries after its one load attempt (all null when that failed). */
void **ZynStubModule_entries(ZynStubModule *m) __attribute__((cold));

/* The forwarders' hot path reads the module's static array directly (see the generator); a null
   entry (not loaded yet, or missing) sends the caller to the cold path. */

/* The per-thread variant for tables bound to the calling thread (GL). */
static inline void *ZynStubModule_currentEntry(ZynStubModule *m, int32_t index) {
  return ZynStub_getEntry(ZynStubModule_getCurrent(m), index);
}

ZYN_END_DECLS

#endif
