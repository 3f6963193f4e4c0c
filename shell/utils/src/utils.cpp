// Package records and handle types of the Qorn Tcl packages. Tcl is reached through its stub
// table only, so the same code serves every package, however it is linked.
#include "qorn/utils.h"

#include <cstring>
#include <string>

#include "zynsal/format.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/runtime.h"

// Keeps objects for Tcl scripts in a counted tree: an interpreter's context owns packages by name,
// a package owns handle types, and a type owns handles, each wrapping one caller object. Deleting
// the interpreter or ending its thread, whichever comes first, gives up the context's reference,
// and the last release runs down the tree through finalisers and destroy procedures. A handle may
// also have a script command, and the two go together. One more context, without an interpreter
// and behind a mutex, carries objects between interpreters on different threads.
struct QornUtilsContext {
  uint32_t refs;
  Tcl_Interp *interp;
  Tcl_HashTable **threadDb;  // the creating thread's database slot, when entered there
  Tcl_HashTable packages;
  // 1 while the interpreter's association still points here; threadExitProc then has to clear it
  // before giving up the reference.
  int32_t attached;
};

// A package borrows its context without counting a reference, so the context must still exist when
// the last release asks it for the interpreter.
struct QornUtilsPackage {
  uint32_t refs;
  QornUtilsContext *context;
  Tcl_HashTable *handleTypes;
  void *clientData;
  QornUtilsApiProc *apiProc;
  QornUtilsFiniProc *finiProc;
};

struct QornUtilsHandleType {
  uint32_t refs;
  Tcl_Interp *interp;
  QornUtilsDestroyProc *destroyProc;
  char *name;
  size_t nameLength;
  // The last number used in a generated name; a handle added under a caller's own name leaves it
  // unchanged.
  uint64_t counter;
  Tcl_HashTable handles;
};

namespace {
struct CommandRecord;
}

// The record behind a hash entry. The handle's name is not stored here: it is the entry's key and
// goes with the entry.
struct QornUtilsHandle {
  void *object;
  Tcl_Command command;
  int32_t flags;
  Tcl_HashEntry *entry;
  CommandRecord *commandRecord;
};

namespace {

constexpr int32_t kTaken = 1;
// Set while dropHandle works on a handle, so a nested call for the same handle returns at once and
// the object is not destroyed twice.
constexpr int32_t kDropping = 2;
const char *const kAssocName = "__qornutils";

// A handle's command: it reaches its handle while both exist.
struct CommandRecord {
  QornUtilsHandleType *type;
  // Cleared by dropHandle before it deletes the command, which tells handleCommandDeleted that the
  // handle is already being dropped.
  QornUtilsHandle *handle;
  QornUtilsHandleCmdProc *proc;
  QornUtilsHandleCmdDeleteProc *deleteProc;
  void *clientData;
};

Tcl_ThreadDataKey gThreadDbKey;

ZynOnce gGlobalOnce = ZYN_ONCE_INIT;
ZynMutex *gGlobalMutex = nullptr;
QornUtilsContext *gGlobalContext = nullptr;
// -1 before the first attempt, 1 while the process-wide context is ready, 0 after a failed attempt
// or after releaseGlobal. Nothing sets it back to -1, so a failure is final.
int gGlobalState = -1;

// The stub table serves the whole process: once one interpreter has filled it in, a null
// interpreter will do, but not before.
bool haveStubs(Tcl_Interp *interp) {
  if (tclStubsPtr != nullptr) return true;
  if (interp == nullptr) return false;
  // The range "8.5-" also admits later major versions, but Tcl 8.4 does not know that form, so the
  // plain version is tried second.
  return Tcl_InitStubs(interp, "8.5-", 0) != nullptr || Tcl_InitStubs(interp, "8.4", 0) != nullptr;
}

const char *handleName(QornUtilsHandleType *type, Tcl_HashEntry *entry) {
  return static_cast<const char *>(Tcl_GetHashKey(&type->handles, entry));
}

// Removes a handle's record; the caller deletes the hash entry (unless the whole table goes).
void dropHandle(QornUtilsHandleType *type, Tcl_HashEntry *entry) {
  auto *h = static_cast<QornUtilsHandle *>(Tcl_GetHashValue(entry));
  if (h == nullptr || (h->flags & kDropping)) return;
  h->flags |= kDropping;
  if (!(h->flags & kTaken) && type->destroyProc != nullptr) {
    // The entry still holds the handle here, so the destroy procedure can use its name and value.
    // The result is ignored.
    type->destroyProc(type, handleName(type, entry), h->object, entry, h);
  }
  // From here on a lookup that meets this entry finds a null value and reports no handle, even
  // from code that runs while the command below is deleted.
  Tcl_SetHashValue(entry, nullptr);
  if (h->command != nullptr && type->interp != nullptr) {
    Tcl_Command cmd = h->command;
    h->command = nullptr;
    // Otherwise handleCommandDeleted, which runs inside the deletion, would take it for a script's
    // doing and drop the same handle again.
    if (h->commandRecord != nullptr) h->commandRecord->handle = nullptr;
    Tcl_DeleteCommandFromToken(type->interp, cmd);
  }
  ZynMem_free(h);
}

void dropAndDelete(QornUtilsHandleType *type, Tcl_HashEntry *entry) {
  dropHandle(type, entry);
  Tcl_DeleteHashEntry(entry);
}

int handleCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *rec = static_cast<CommandRecord *>(clientData);
  QornUtilsHandle *h = rec->handle;
  if (h == nullptr) return TCL_ERROR;
  return rec->proc(rec->type, h->entry, handleName(rec->type, h->entry), h->object, rec->clientData,
                   interp, objc, objv);
}

// Serves both directions of a deletion. If a script or the interpreter removed the command, the
// record still has its handle: the delete callback is told first, while name and object are valid,
// and then the handle is dropped. If dropHandle started it, the handle is null and just the record
// is freed.
void handleCommandDeleted(void *clientData) {
  auto *rec = static_cast<CommandRecord *>(clientData);
  if (QornUtilsHandle *h = rec->handle) {
    if (rec->deleteProc != nullptr && rec->proc != nullptr) {
      rec->deleteProc(rec->type, handleName(rec->type, h->entry), h->object, rec->clientData);
    }
    // The command is already being deleted; clearing its token keeps dropHandle from deleting it a
    // second time.
    h->command = nullptr;
    h->commandRecord = nullptr;
    dropAndDelete(rec->type, h->entry);
  }
  ZynMem_free(rec);
}

// The association and the thread's database share one reference. The context leaves the database
// before that reference is given up, so threadExitProc cannot find it later and release it again.
void contextDeleteProc(void *clientData, Tcl_Interp *) {
  auto *ctx = static_cast<QornUtilsContext *>(clientData);
  ctx->attached = 0;
  if (ctx->threadDb != nullptr && *ctx->threadDb != nullptr) {
    if (Tcl_HashEntry *e = Tcl_FindHashEntry(*ctx->threadDb, ctx)) Tcl_DeleteHashEntry(e);
  }
  ctx->threadDb = nullptr;
  QornUtilsContext_release(ctx);
}

void threadExitProc(void *clientData) {
  auto **slot = static_cast<Tcl_HashTable **>(clientData);
  Tcl_HashTable *db = *slot;
  if (db == nullptr) return;
  Tcl_HashSearch search;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(db, &search); e != nullptr;
       e = Tcl_NextHashEntry(&search)) {
    auto *ctx = static_cast<QornUtilsContext *>(Tcl_GetHashValue(e));
    if (ctx->attached && ctx->interp != nullptr) {
      ctx->attached = 0;
      // Tcl_SetAssocData replaces the old data without calling its delete procedure, so
      // contextDeleteProc will not run when the interpreter is deleted later.
      Tcl_SetAssocData(ctx->interp, kAssocName, nullptr, nullptr);
    }
    ctx->threadDb = nullptr;
    Tcl_DeleteHashEntry(e);
    QornUtilsContext_release(ctx);
  }
  Tcl_DeleteHashTable(db);
  ZynMem_free(db);
  *slot = nullptr;
}

// Exit handler for the process-wide context. The context is unhooked under the mutex but released
// after unlocking, so finalisers and destroy procedures run without it. State 0 rather than -1
// keeps initGlobal from building a new one.
void releaseGlobal(void *) {
  if (gGlobalMutex != nullptr) ZynMutex_lock(gGlobalMutex);
  QornUtilsContext *ctx = gGlobalContext;
  gGlobalContext = nullptr;
  gGlobalState = 0;
  if (gGlobalMutex != nullptr) ZynMutex_unlock(gGlobalMutex);
  QornUtilsContext_release(ctx);
  ZynMutex_free(gGlobalMutex);
  gGlobalMutex = nullptr;
}

void makeGlobalMutex() {
  gGlobalMutex = ZynMutex_create();
  if (gGlobalMutex != nullptr) ZynExit_register(releaseGlobal, nullptr);
}

// Makes the interpreter-less context once; false when it cannot exist.
bool initGlobal() {
  ZynThread_once(&gGlobalOnce, makeGlobalMutex);
  if (gGlobalMutex == nullptr || ZynMutex_lock(gGlobalMutex) != 0) return false;
  if (gGlobalState == -1) {
    // Marked as failed before the attempt, so a null context leaves the state at 0 and later calls
    // do not try again.
    gGlobalState = 0;
    gGlobalContext = QornUtilsContext_new(nullptr);
    if (gGlobalContext != nullptr) gGlobalState = 1;
  }
  bool ok = gGlobalState == 1;
  ZynMutex_unlock(gGlobalMutex);
  return ok;
}

char *copyText(const char *text, size_t length) {
  auto *copy = static_cast<char *>(ZynMem_alloc(length + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

// The caller must hold the global lock. A type first made here has no interpreter and no destroy
// procedure yet.
QornUtilsHandleType *globalType(QornUtilsPackage *pkg, const char *typeName) {
  return QornUtilsPackage_getHandleType(pkg, typeName);
}

}  // namespace

extern "C" {

void *QornUtils_alloc(size_t size) { return ZynMem_alloc(size); }
void QornUtils_free(void *block) { ZynMem_free(block); }

QornUtilsContext *QornUtils_findContext(Tcl_Interp *interp) {
  if (interp == nullptr || !haveStubs(interp)) return nullptr;
  return static_cast<QornUtilsContext *>(Tcl_GetAssocData(interp, kAssocName, nullptr));
}

// Finds or makes the interpreter's context. The pointer is borrowed: the first reference belongs
// to the interpreter and its thread. If a step after QornUtilsContext_new fails, the context is
// returned all the same, but it is missing from the thread's database, so the interpreter's
// deletion releases it and the thread's end does not.
QornUtilsContext *QornUtils_getContext(Tcl_Interp *interp) {
  if (interp == nullptr || !haveStubs(interp)) return nullptr;
  if (QornUtilsContext *found = QornUtils_findContext(interp)) return found;
  QornUtilsContext *ctx = QornUtilsContext_new(interp);
  if (ctx == nullptr) return nullptr;
  if (!initGlobal()) return ctx;
  auto **slot =
      static_cast<Tcl_HashTable **>(Tcl_GetThreadData(&gThreadDbKey, sizeof(Tcl_HashTable *)));
  if (slot == nullptr) {
    ZynLog_print(4, "", "failed to allocate QornUtils thread specific data");
    return ctx;
  }
  if (*slot == nullptr) {
    auto *db = static_cast<Tcl_HashTable *>(ZynMem_alloc(sizeof(Tcl_HashTable)));
    if (db == nullptr) {
      ZynLog_print(4, "", "failed to allocate QornUtils thread database");
      return ctx;
    }
    Tcl_InitHashTable(db, TCL_ONE_WORD_KEYS);
    *slot = db;
    Tcl_CreateThreadExitHandler(threadExitProc, slot);
  }
  int isNew = 0;
  Tcl_HashEntry *e = Tcl_CreateHashEntry(*slot, ctx, &isNew);
  if (isNew) {
    Tcl_SetHashValue(e, ctx);
    ctx->threadDb = slot;
  } else {
    ZynLog_print(4, "", "duplicate entry for context %p", static_cast<void *>(ctx));
  }
  return ctx;
}

// Starts with one reference. With an interpreter, contextDeleteProc or threadExitProc gives it up;
// without one, the caller has to. A null interpreter works once the stub table has been filled in.
QornUtilsContext *QornUtilsContext_new(Tcl_Interp *interp) {
  if (!haveStubs(interp)) return nullptr;
  auto *ctx = static_cast<QornUtilsContext *>(ZynMem_calloc(1, sizeof(QornUtilsContext)));
  if (ctx == nullptr) return nullptr;
  ctx->refs = 1;
  ctx->interp = interp;
  Tcl_InitHashTable(&ctx->packages, TCL_STRING_KEYS);
  if (interp != nullptr) {
    Tcl_SetAssocData(interp, kAssocName, contextDeleteProc, ctx);
    ctx->attached = 1;
  }
  return ctx;
}

QornUtilsContext *QornUtilsContext_retain(QornUtilsContext *context) {
  if (context != nullptr) context->refs++;
  return context;
}

int QornUtilsContext_release(QornUtilsContext *context) {
  if (context == nullptr) return 1;
  if (--context->refs > 0) return 0;
  Tcl_HashSearch search;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&context->packages, &search); e != nullptr;
       e = Tcl_NextHashEntry(&search)) {
    auto *pkg = static_cast<QornUtilsPackage *>(Tcl_GetHashValue(e));
    Tcl_DeleteHashEntry(e);
    // Packages go before the context is freed, because each finaliser is handed the interpreter
    // read from that context.
    QornUtilsPackage_release(pkg);
  }
  Tcl_DeleteHashTable(&context->packages);
  ZynMem_free(context);
  return 0;
}

QornUtilsPackage *QornUtilsContext_findPackage(QornUtilsContext *context, const char *name) {
  if (context == nullptr || name == nullptr || *name == '\0') return nullptr;
  Tcl_HashEntry *e = Tcl_FindHashEntry(&context->packages, name);
  return e != nullptr ? static_cast<QornUtilsPackage *>(Tcl_GetHashValue(e)) : nullptr;
}

// isNew becomes 1 when this call made the record and 0 when it was found or could not be made, so
// a caller can set up a package once. The context keeps the reference.
QornUtilsPackage *QornUtilsContext_getPackage(QornUtilsContext *context, const char *name,
                                              int *isNew) {
  if (isNew != nullptr) *isNew = 0;
  if (context == nullptr || name == nullptr || *name == '\0') return nullptr;
  int created = 0;
  Tcl_HashEntry *e = Tcl_CreateHashEntry(&context->packages, name, &created);
  if (!created) return static_cast<QornUtilsPackage *>(Tcl_GetHashValue(e));
  QornUtilsPackage *pkg = QornUtilsPackage_new(context);
  if (pkg == nullptr) {
    // An entry left without a package would be found by the next call, which would return null
    // instead of trying again.
    Tcl_DeleteHashEntry(e);
    return nullptr;
  }
  Tcl_SetHashValue(e, pkg);
  if (isNew != nullptr) *isNew = 1;
  return pkg;
}

Tcl_Interp *QornUtilsContext_getInterp(QornUtilsContext *context) {
  return context != nullptr ? context->interp : nullptr;
}

QornUtilsPackage *QornUtils_getPackage(Tcl_Interp *interp, const char *name) {
  return QornUtilsContext_getPackage(QornUtils_getContext(interp), name, nullptr);
}

QornUtilsPackage *QornUtils_findPackage(Tcl_Interp *interp, const char *name) {
  return QornUtilsContext_findPackage(QornUtils_findContext(interp), name);
}

QornUtilsPackage *QornUtilsPackage_new(QornUtilsContext *context) {
  auto *pkg = static_cast<QornUtilsPackage *>(ZynMem_calloc(1, sizeof(QornUtilsPackage)));
  if (pkg == nullptr) return nullptr;
  pkg->refs = 1;
  pkg->context = context;
  return pkg;
}

QornUtilsPackage *QornUtilsPackage_retain(QornUtilsPackage *package) {
  if (package != nullptr) package->refs++;
  return package;
}

int QornUtilsPackage_release(QornUtilsPackage *package) {
  if (package == nullptr) return 1;
  if (--package->refs > 0) return 0;
  // The finaliser goes first, while the handle types and their objects are still there for it to
  // use.
  if (package->finiProc != nullptr) {
    package->finiProc(QornUtilsContext_getInterp(package->context), package);
  }
  if (package->handleTypes != nullptr) {
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(package->handleTypes, &search); e != nullptr;
         e = Tcl_NextHashEntry(&search)) {
      auto *type = static_cast<QornUtilsHandleType *>(Tcl_GetHashValue(e));
      Tcl_DeleteHashEntry(e);
      QornUtilsHandleType_release(type);
    }
    Tcl_DeleteHashTable(package->handleTypes);
    ZynMem_free(package->handleTypes);
  }
  ZynMem_free(package);
  return 0;
}

void QornUtilsPackage_setClientData(QornUtilsPackage *package, void *clientData) {
  if (package != nullptr) package->clientData = clientData;
}
void *QornUtilsPackage_getClientData(QornUtilsPackage *package) {
  return package != nullptr ? package->clientData : nullptr;
}
void QornUtilsPackage_setApiProc(QornUtilsPackage *package, QornUtilsApiProc *proc) {
  if (package != nullptr) package->apiProc = proc;
}
QornUtilsApiProc *QornUtilsPackage_getApiProc(QornUtilsPackage *package) {
  return package != nullptr ? package->apiProc : nullptr;
}
void QornUtilsPackage_setFiniProc(QornUtilsPackage *package, QornUtilsFiniProc *proc) {
  if (package != nullptr) package->finiProc = proc;
}

QornUtilsHandleType *QornUtilsPackage_getHandleType(QornUtilsPackage *package, const char *name) {
  if (package == nullptr || name == nullptr || *name == '\0') return nullptr;
  if (package->handleTypes == nullptr) {
    package->handleTypes = static_cast<Tcl_HashTable *>(ZynMem_alloc(sizeof(Tcl_HashTable)));
    if (package->handleTypes == nullptr) return nullptr;
    Tcl_InitHashTable(package->handleTypes, TCL_STRING_KEYS);
  }
  int created = 0;
  Tcl_HashEntry *e = Tcl_CreateHashEntry(package->handleTypes, name, &created);
  if (!created) return static_cast<QornUtilsHandleType *>(Tcl_GetHashValue(e));
  QornUtilsHandleType *type =
      QornUtilsHandleType_new(QornUtilsContext_getInterp(package->context), name);
  if (type == nullptr) {
    Tcl_DeleteHashEntry(e);
    return nullptr;
  }
  Tcl_SetHashValue(e, type);
  return type;
}

// A null name becomes "v", so the first generated handle is v1. The text is copied, and the
// interpreter is borrowed.
QornUtilsHandleType *QornUtilsHandleType_new(Tcl_Interp *interp, const char *name) {
  if (name == nullptr) name = "v";
  auto *type = static_cast<QornUtilsHandleType *>(ZynMem_calloc(1, sizeof(QornUtilsHandleType)));
  if (type == nullptr) return nullptr;
  type->nameLength = std::strlen(name);
  type->name = copyText(name, type->nameLength);
  if (type->name == nullptr) {
    ZynMem_free(type);
    return nullptr;
  }
  type->refs = 1;
  type->interp = interp;
  Tcl_InitHashTable(&type->handles, TCL_STRING_KEYS);
  return type;
}

QornUtilsHandleType *QornUtilsHandleType_retain(QornUtilsHandleType *type) {
  if (type != nullptr) type->refs++;
  return type;
}

int QornUtilsHandleType_release(QornUtilsHandleType *type) {
  if (type == nullptr) return 1;
  if (--type->refs > 0) return 0;
  Tcl_HashSearch search;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&type->handles, &search); e != nullptr;
       e = Tcl_NextHashEntry(&search)) {
    // The entries stay until the whole table is deleted below, because dropHandle passes their
    // keys on as names.
    dropHandle(type, e);
  }
  Tcl_DeleteHashTable(&type->handles);
  ZynMem_free(type->name);
  ZynMem_free(type);
  return 0;
}

int QornUtilsHandleType_setDestroyProc(QornUtilsHandleType *type, QornUtilsDestroyProc *proc) {
  if (type == nullptr) return 1;
  type->destroyProc = proc;
  return 0;
}

const char *QornUtilsHandleType_addHandle(QornUtilsHandleType *type, const char *name,
                                          void *object) {
  return QornUtilsHandleType_addHandleInInterp(type, type != nullptr ? type->interp : nullptr, name,
                                               object);
}

// Adds an object under the given name, or a generated one when the name is null. The interpreter
// serves to avoid names of existing commands and is not stored. The result is the key in the
// table, valid until the entry is removed; on null the object stays with the caller.
const char *QornUtilsHandleType_addHandleInInterp(QornUtilsHandleType *type, Tcl_Interp *interp,
                                                  const char *name, void *object) {
  if (type == nullptr) return nullptr;
  // Allocated before the table is touched, so running out of memory leaves an existing handle of
  // this name alone.
  auto *h = static_cast<QornUtilsHandle *>(ZynMem_calloc(1, sizeof(QornUtilsHandle)));
  if (h == nullptr) return nullptr;
  h->object = object;
  Tcl_HashEntry *e = nullptr;
  int created = 0;
  if (name != nullptr) {
    e = Tcl_CreateHashEntry(&type->handles, name, &created);
    if (!created) dropHandle(type, e);  // the old object goes through the destroy procedure
  } else {
    // "<type><n>" from counter + 1, stepping by 2 past names already taken. The buffer fits the
    // type name of any length and the 20 digits of the largest number.
    auto *candidate = static_cast<char *>(ZynMem_alloc(type->nameLength + 21));
    if (candidate == nullptr) {
      ZynMem_free(h);
      return nullptr;
    }
    std::memcpy(candidate, type->name, type->nameLength);
    // With the counter at 2 and 3 taken, 5 is next; with it at 5 and 6 taken, 8 is next.
    for (uint64_t n = type->counter + 1;; n += 2) {
      if (n == 0 || n == UINT64_MAX) {  // the counter has run out (or a step of 2 wrapped)
        ZynMem_free(candidate);
        ZynMem_free(h);
        return nullptr;
      }
      ZynFormat_snprintf(candidate + type->nameLength, 21, "%llu",
                         static_cast<unsigned long long>(n));
      bool taken =
          (interp != nullptr && Tcl_FindCommand(interp, candidate, nullptr, 0) != nullptr) ||
          Tcl_FindHashEntry(&type->handles, candidate) != nullptr;
      if (!taken) {
        e = Tcl_CreateHashEntry(&type->handles, candidate, &created);
        type->counter = n;
        break;
      }
    }
    ZynMem_free(candidate);
  }
  h->entry = e;
  Tcl_SetHashValue(e, h);
  return handleName(type, e);
}

Tcl_HashEntry *QornUtilsHandleType_findEntry(QornUtilsHandleType *type, const char *name) {
  if (type == nullptr || name == nullptr) return nullptr;
  return Tcl_FindHashEntry(&type->handles, name);
}

void *QornUtilsHandleType_getValue(QornUtilsHandleType *type, Tcl_HashEntry *entry) {
  if (type == nullptr || entry == nullptr) return nullptr;
  auto *h = static_cast<QornUtilsHandle *>(Tcl_GetHashValue(entry));
  return h != nullptr ? h->object : nullptr;
}

void *QornUtilsHandleType_getHandle(QornUtilsHandleType *type, const char *name) {
  return QornUtilsHandleType_getValue(type, QornUtilsHandleType_findEntry(type, name));
}

// Hands the object back to the caller. It is read before the drop frees the record, and kTaken
// holds back the destroy procedure; a command of the handle is deleted all the same.
void *QornUtilsHandleType_takeEntry(QornUtilsHandleType *type, Tcl_HashEntry *entry) {
  if (type == nullptr || entry == nullptr) return nullptr;
  auto *h = static_cast<QornUtilsHandle *>(Tcl_GetHashValue(entry));
  if (h == nullptr) return nullptr;
  void *object = h->object;
  h->flags |= kTaken;
  dropAndDelete(type, entry);
  return object;
}

void *QornUtilsHandleType_takeHandle(QornUtilsHandleType *type, const char *name) {
  return QornUtilsHandleType_takeEntry(type, QornUtilsHandleType_findEntry(type, name));
}

int QornUtilsHandleType_deleteEntry(QornUtilsHandleType *type, Tcl_HashEntry *entry) {
  if (type == nullptr || entry == nullptr || Tcl_GetHashValue(entry) == nullptr) return 1;
  dropAndDelete(type, entry);
  return 0;
}

int QornUtilsHandleType_deleteHandle(QornUtilsHandleType *type, const char *name) {
  return QornUtilsHandleType_deleteEntry(type, QornUtilsHandleType_findEntry(type, name));
}

// Gives a handle a script command of the same name, at most one at a time. Unknown names, types
// without an interpreter and null procedures get null. Once the command exists,
// handleCommandDeleted frees the record.
Tcl_Command QornUtilsHandleType_createCommand(QornUtilsHandleType *type, const char *name,
                                              QornUtilsHandleCmdProc *proc, void *clientData,
                                              QornUtilsHandleCmdDeleteProc *deleteProc) {
  Tcl_HashEntry *e = QornUtilsHandleType_findEntry(type, name);
  if (e == nullptr || type->interp == nullptr || proc == nullptr) return nullptr;
  auto *h = static_cast<QornUtilsHandle *>(Tcl_GetHashValue(e));
  if (h == nullptr || h->command != nullptr) return nullptr;
  auto *rec = static_cast<CommandRecord *>(ZynMem_alloc(sizeof(CommandRecord)));
  if (rec == nullptr) return nullptr;
  *rec = CommandRecord{type, h, proc, deleteProc, clientData};
  h->commandRecord = rec;
  h->command = Tcl_CreateObjCommand2(type->interp, handleName(type, e), handleCommand, rec,
                                     handleCommandDeleted);
  if (h->command == nullptr) {  // an interpreter being deleted makes no commands
    h->commandRecord = nullptr;
    // Without a command Tcl makes no delete callback, so the record has to be freed here.
    ZynMem_free(rec);
  }
  return h->command;
}

// Moves the object, not the record: the destination gives it a newly generated name, and the
// source's command and destroy procedure stay behind.
const char *QornUtilsHandleType_moveHandle(QornUtilsHandleType *destination,
                                           QornUtilsHandleType *source, const char *name) {
  if (destination == nullptr || source == nullptr) return nullptr;
  Tcl_HashEntry *e = QornUtilsHandleType_findEntry(source, name);
  if (e == nullptr || Tcl_GetHashValue(e) == nullptr) return nullptr;
  void *object = QornUtilsHandleType_getValue(source, e);
  const char *moved =
      QornUtilsHandleType_addHandleInInterp(destination, destination->interp, nullptr, object);
  // Done after the add has succeeded, so a failed move leaves the handle where it was. Taking,
  // unlike deleting, keeps the object alive for its new table.
  if (moved != nullptr) QornUtilsHandleType_takeEntry(source, e);
  return moved;
}

// Counts from 1 at each call, so the number of a deleted command is used again. With ctx1 in use,
// the prefix ctx gives ctx2.
Tcl_Command QornUtils_createNumberedCommand(Tcl_Interp *interp, const char *prefix,
                                            Tcl_ObjCmdProc *proc, void *clientData,
                                            Tcl_CmdDeleteProc *deleteProc) {
  if (interp == nullptr || prefix == nullptr || *prefix == '\0' || !haveStubs(interp))
    return nullptr;
  Tcl_DString name;
  Tcl_DStringInit(&name);
  Tcl_Command token = nullptr;
  for (uint64_t n = 1; n < UINT64_MAX; n++) {
    char digits[24];
    ZynFormat_snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
    Tcl_DStringSetLength(&name, 0);
    Tcl_DStringAppend(&name, prefix, -1);
    Tcl_DStringAppend(&name, digits, -1);
    // Tcl_CreateObjCommand would replace an existing command of this name, so the name must be
    // free first.
    if (Tcl_FindCommand(interp, Tcl_DStringValue(&name), nullptr, TCL_GLOBAL_ONLY) == nullptr) {
      token = Tcl_CreateObjCommand(interp, Tcl_DStringValue(&name), proc, clientData, deleteProc);
      break;
    }
  }
  Tcl_DStringFree(&name);
  return token;
}

// On success the global lock is held and the caller must end with QornUtils_unlockGlobal; on null
// there is nothing to unlock. initGlobal takes and returns the same mutex, so it comes first.
QornUtilsPackage *QornUtils_lockGlobalPackage(const char *name) {
  if (name == nullptr || *name == '\0' || !initGlobal()) return nullptr;
  if (ZynMutex_lock(gGlobalMutex) != 0) return nullptr;
  QornUtilsPackage *pkg = QornUtilsContext_getPackage(gGlobalContext, name, nullptr);
  if (pkg == nullptr) ZynMutex_unlock(gGlobalMutex);
  return pkg;
}

void QornUtils_unlockGlobal(void) {
  if (gGlobalMutex != nullptr) ZynMutex_unlock(gGlobalMutex);
}

const char *QornUtils_exportGlobalHandle(QornUtilsHandleType *type, const char *package,
                                         const char *typeName, const char *name) {
  QornUtilsPackage *pkg = QornUtils_lockGlobalPackage(package);
  if (pkg == nullptr) return nullptr;
  const char *moved = QornUtilsHandleType_moveHandle(globalType(pkg, typeName), type, name);
  // The moved name lives in the process-wide table, where another thread may attach or dispose
  // of it once the lock is gone: the caller gets this thread's copy, taken under the lock.
  thread_local std::string copy;
  if (moved != nullptr) copy = moved;
  QornUtils_unlockGlobal();
  return moved != nullptr ? copy.c_str() : nullptr;
}

// The name returned is a key in the caller's own table, not in the shared one, so it needs no copy
// before the unlock.
const char *QornUtils_importGlobalHandle(QornUtilsHandleType *type, const char *package,
                                         const char *typeName, const char *name) {
  QornUtilsPackage *pkg = QornUtils_lockGlobalPackage(package);
  if (pkg == nullptr) return nullptr;
  const char *moved = QornUtilsHandleType_moveHandle(type, globalType(pkg, typeName), name);
  QornUtils_unlockGlobal();
  return moved;
}

// Returns 0 once the handle is gone and 1 when the package, the type or the handle cannot be had.
// A destroy procedure runs under the global lock.
int QornUtils_deleteGlobalHandle(QornUtilsHandleType *, const char *package, const char *typeName,
                                 const char *name) {
  QornUtilsPackage *pkg = QornUtils_lockGlobalPackage(package);
  if (pkg == nullptr) return 1;
  int rc = QornUtilsHandleType_deleteHandle(globalType(pkg, typeName), name);
  QornUtils_unlockGlobal();
  return rc;
}
}
