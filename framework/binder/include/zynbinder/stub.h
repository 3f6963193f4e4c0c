/* The table of one library that is opened by file name at run time: its sorted names, the
   entries resolved for them, and the dlopen helpers. The program links no graphics library; every
   call into one goes through a forwarder that reads its entry from such a table. */
#ifndef ZYNBINDER_STUB_H
#define ZYNBINDER_STUB_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynStub ZynStub;

/* A module's loader, run before names are resolved; a negative result fails the load. */
typedef int (*ZynStubLoadFn)(ZynStub *stub);
/* A library's own lookup function (eglGetProcAddress and the like), or a resolver over names. */
typedef void *(*ZynStubNameResolver)(const char *name);
/* A resolver that also sees the table it resolves for. */
typedef void *(*ZynStubStubResolver)(ZynStub *stub, const char *name);

/* The class family (registerClass, class, alloc, retain, recycle, release, isInstance, isShared)
   of the system layer's object model, class "ZynStub". ZynStub_new (and its twin ZynStub_alloc)
   returns a new, empty stub holding one reference: no name, no names, nothing opened; release at
   zero frees the entries and the name but never closes the library. There is no recycle
   callback, so ZynStub_recycle returns null. */
ZYN_CLASS_DECLARE(ZynStub)
ZYN_CLASS_DECLARE_NEW(ZynStub)

/* A new stub over a borrowed table of count sorted names; the table name is copied unless it is
   null or empty (the stub then has no name). Nothing is opened and no entry exists yet. */
ZynStub *ZynStub_create(const char *tableName, int32_t count, const char *const *names);
/* The table name, or null. Owned by the stub. */
const char *ZynStub_getTableName(const ZynStub *stub);

/* Setters return the stub (null for a null stub). */
ZynStub *ZynStub_setHandle(ZynStub *stub, void *handle);
void *ZynStub_getHandle(const ZynStub *stub);
ZynStub *ZynStub_setLoadCallback(ZynStub *stub, ZynStubLoadFn load);
/* A second load step that runs right after the load callback. */
ZynStub *ZynStub_setLoadHook(ZynStub *stub, ZynStubLoadFn hook);
/* Kept beside the handle; ZynStub_resolve does not use it by itself. */
ZynStub *ZynStub_setProcAddress(ZynStub *stub, ZynStubNameResolver procAddress);
ZynStubNameResolver ZynStub_getProcAddress(const ZynStub *stub);
/* When set, names are resolved through it instead of the handle. */
ZynStub *ZynStub_setNameResolver(ZynStub *stub, ZynStubNameResolver resolver);
ZynStubNameResolver ZynStub_getNameResolver(const ZynStub *stub);
/* When set, it wins over the name resolver. */
ZynStub *ZynStub_setStubResolver(ZynStub *stub, ZynStubStubResolver resolver);
ZynStubStubResolver ZynStub_getStubResolver(const ZynStub *stub);

/* The number of names and entries; 0 for a null stub. */
int32_t ZynStub_getCount(const ZynStub *stub);
/* The name at 0 <= index < count, or null (borrowed from the name table). */
const char *ZynStub_getName(const ZynStub *stub, int32_t index);
/* The entry at 0 <= index < count once entries exist; else null. */
void *ZynStub_getEntry(const ZynStub *stub, int32_t index);
/* Stores an entry: 0, or -1 for a null stub, no entries yet or an invalid index. */
int ZynStub_setEntry(ZynStub *stub, int32_t index, void *address);
/* Sets every entry to null; returns 0 (also when there are none). */
int ZynStub_clearEntries(ZynStub *stub);
/* The address for a name through the stub resolver, else the name resolver, else dlsym on the
   handle; null when nothing finds it. */
void *ZynStub_resolve(ZynStub *stub, const char *name);
/* Makes the entries, runs the load callback and hook, then resolves every entry still null.
   0 when loaded (names that do not resolve stay null), -1 on failure. */
int ZynStub_load(ZynStub *stub);

/* dlopen with RTLD_LAZY of a non-empty path; null otherwise or on failure. */
void *ZynLibrary_open(const char *path);
/* The first file of a null-ended list that opens (an empty string also ends the list) and, when
   a symbol is required (non-empty), exports it; files lacking it are closed again. Null if none. */
void *ZynLibrary_openFirst(const char *const *files, const char *requiredSymbol);
/* 0 when dlclose succeeds; -1 on failure or for a null handle. */
int ZynLibrary_close(void *handle);
/* dlsym in that handle only; null for a null or empty name, a null handle and RTLD_NEXT. */
void *ZynLibrary_symbol(void *handle, const char *name);

ZYN_END_DECLS

#endif
