/* qornutils: the per-interpreter package records and named handle types on which every Qorn Tcl
   package keeps its state and hands native objects to scripts, plus one process-wide context
   without an interpreter through which handles move between interpreters and threads. */
#ifndef QORN_UTILS_H
#define QORN_UTILS_H

#include <tcl.h>

#include "zynsal/base.h"
#include "zynsal/lock.h"
#include "zynsal/runtime.h"

ZYN_BEGIN_DECLS

typedef struct QornUtilsContext QornUtilsContext;
typedef struct QornUtilsPackage QornUtilsPackage;
typedef struct QornUtilsHandleType QornUtilsHandleType;
typedef struct QornUtilsHandle QornUtilsHandle;

/* Fills a caller's table of function pointers: 0, or -1. */
typedef int QornUtilsApiProc(void *table);
/* Runs when a package record goes, while its interpreter is still known. */
typedef void QornUtilsFiniProc(Tcl_Interp *interp, QornUtilsPackage *package);
/* Runs for every handle deleted together with its object; the result is ignored. */
typedef int QornUtilsDestroyProc(QornUtilsHandleType *type, const char *name, void *object,
                                 Tcl_HashEntry *entry, QornUtilsHandle *handle);
/* The procedure of a handle's command. */
typedef int QornUtilsHandleCmdProc(QornUtilsHandleType *type, Tcl_HashEntry *entry,
                                   const char *name, void *object, void *clientData,
                                   Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]);
/* Runs when a handle's command is deleted while its handle still exists. */
typedef void QornUtilsHandleCmdDeleteProc(QornUtilsHandleType *type, const char *name, void *object,
                                          void *clientData);

/* The utility library's allocator (system-layer memory). */
void *QornUtils_alloc(size_t size);
void QornUtils_free(void *block);

/* Contexts. */
/* The interpreter's context, created, attached ("__qornutils") and entered in the thread's
   database when missing; null without Tcl's stub table. Borrowed. */
QornUtilsContext *QornUtils_getContext(Tcl_Interp *interp);
/* The attached context or null; nothing is created. Borrowed. */
QornUtilsContext *QornUtils_findContext(Tcl_Interp *interp);
/* A new context (one reference); with an interpreter it is attached as "__qornutils". */
QornUtilsContext *QornUtilsContext_new(Tcl_Interp *interp);
QornUtilsContext *QornUtilsContext_retain(QornUtilsContext *context);
/* 0; 1 for null. The last reference releases every package record and frees the context. */
int QornUtilsContext_release(QornUtilsContext *context);
QornUtilsPackage *QornUtilsContext_findPackage(QornUtilsContext *context, const char *name);
/* The record, created when missing (*isNew = 1 then). Borrowed. */
QornUtilsPackage *QornUtilsContext_getPackage(QornUtilsContext *context, const char *name,
                                              int *isNew);
Tcl_Interp *QornUtilsContext_getInterp(QornUtilsContext *context);
QornUtilsPackage *QornUtils_getPackage(Tcl_Interp *interp, const char *name);
QornUtilsPackage *QornUtils_findPackage(Tcl_Interp *interp, const char *name);

/* Package records. */
QornUtilsPackage *QornUtilsPackage_new(QornUtilsContext *context);
QornUtilsPackage *QornUtilsPackage_retain(QornUtilsPackage *package);
/* The last reference runs the finalisation procedure, releases the handle types and frees it. */
int QornUtilsPackage_release(QornUtilsPackage *package);
void QornUtilsPackage_setClientData(QornUtilsPackage *package, void *clientData);
void *QornUtilsPackage_getClientData(QornUtilsPackage *package);
void QornUtilsPackage_setApiProc(QornUtilsPackage *package, QornUtilsApiProc *proc);
QornUtilsApiProc *QornUtilsPackage_getApiProc(QornUtilsPackage *package);
void QornUtilsPackage_setFiniProc(QornUtilsPackage *package, QornUtilsFiniProc *proc);
/* The record's type of that name, created with the context's interpreter on first use;
   null or empty name: null. Borrowed. */
QornUtilsHandleType *QornUtilsPackage_getHandleType(QornUtilsPackage *package, const char *name);

/* Handle types. */
/* A new type (one reference); a null name means "v". */
QornUtilsHandleType *QornUtilsHandleType_new(Tcl_Interp *interp, const char *name);
QornUtilsHandleType *QornUtilsHandleType_retain(QornUtilsHandleType *type);
/* The last reference drops every handle (destroy procedure, command deleted) and frees it. */
int QornUtilsHandleType_release(QornUtilsHandleType *type);
/* 0; 1 for a null type. */
int QornUtilsHandleType_setDestroyProc(QornUtilsHandleType *type, QornUtilsDestroyProc *proc);
/* Stores the object (the handle keeps the caller's reference) under the name, or under the next
   free generated name "<type><n>" when the name is null; a given name replaces an existing handle.
   Returns the handle name (owned by the type) or null. */
const char *QornUtilsHandleType_addHandle(QornUtilsHandleType *type, const char *name,
                                          void *object);
const char *QornUtilsHandleType_addHandleInInterp(QornUtilsHandleType *type, Tcl_Interp *interp,
                                                  const char *name, void *object);
void *QornUtilsHandleType_getHandle(QornUtilsHandleType *type, const char *name);
Tcl_HashEntry *QornUtilsHandleType_findEntry(QornUtilsHandleType *type, const char *name);
void *QornUtilsHandleType_getValue(QornUtilsHandleType *type, Tcl_HashEntry *entry);
/* Removes the handle without the destroy procedure (deleting its command) and returns its
   object, which the caller now owns; null when absent. */
void *QornUtilsHandleType_takeHandle(QornUtilsHandleType *type, const char *name);
void *QornUtilsHandleType_takeEntry(QornUtilsHandleType *type, Tcl_HashEntry *entry);
/* 0 after dropping the handle with its destroy procedure and command; 1 when absent. */
int QornUtilsHandleType_deleteHandle(QornUtilsHandleType *type, const char *name);
int QornUtilsHandleType_deleteEntry(QornUtilsHandleType *type, Tcl_HashEntry *entry);
/* A Tcl command named like the handle; deleting either deletes the other. */
Tcl_Command QornUtilsHandleType_createCommand(QornUtilsHandleType *type, const char *name,
                                              QornUtilsHandleCmdProc *proc, void *clientData,
                                              QornUtilsHandleCmdDeleteProc *deleteProc);
/* Moves a handle's object into the destination under a generated name; returns that name. */
const char *QornUtilsHandleType_moveHandle(QornUtilsHandleType *destination,
                                           QornUtilsHandleType *source, const char *name);
/* A command named the prefix followed by the first number from 1 that names no command. */
Tcl_Command QornUtils_createNumberedCommand(Tcl_Interp *interp, const char *prefix,
                                            Tcl_ObjCmdProc *proc, void *clientData,
                                            Tcl_CmdDeleteProc *deleteProc);

/* The process-wide context. */
/* The process-wide record of that name (created when missing), returned with the process-wide
   mutex held; null with the mutex not held on failure. */
QornUtilsPackage *QornUtils_lockGlobalPackage(const char *name);
void QornUtils_unlockGlobal(void);
/* Moves a handle to the process-wide record (export) or back into the interpreter's type
   (import) and returns its name: an export's name is the calling thread's copy, valid until its
   next export. */
const char *QornUtils_exportGlobalHandle(QornUtilsHandleType *type, const char *package,
                                         const char *typeName, const char *name);
const char *QornUtils_importGlobalHandle(QornUtilsHandleType *type, const char *package,
                                         const char *typeName, const char *name);
/* 0 after deleting that process-wide handle with its destroy procedure, 1 when not found. */
int QornUtils_deleteGlobalHandle(QornUtilsHandleType *unused, const char *package,
                                 const char *typeName, const char *name);

/* A package's process-wide lock, in the package's own storage: a plain mutex made once per
   process by the package's once routine and destroyed by the process exit list. State -1: not
   made (again once the exit list has run); 1: made; 0: making it failed, and the users run
   without it (no later attempt). */
typedef struct QornUtilsGlobalLock {
  ZynMutex mutex;
  int32_t state;
} QornUtilsGlobalLock;
#define QORN_UTILS_GLOBAL_LOCK_INIT \
  { PTHREAD_MUTEX_INITIALIZER, -1 }

/* The body of a package's once routine: makes the mutex (state 1, destroy on the exit list with
   a null data pointer) or records the failure (state 0). Does nothing in state 0 or 1. */
void QornUtilsGlobalLock_make(QornUtilsGlobalLock *lock, ZynExitFn destroy);
/* The body of the exit-list callback: destroys the mutex when it was made; the state becomes -1
   in every case. */
void QornUtilsGlobalLock_destroy(QornUtilsGlobalLock *lock);
/* Runs the once routine, then takes the lock when it is usable: 1 when taken, 0 when the caller
   goes on without it. */
int QornUtilsGlobalLock_enter(QornUtilsGlobalLock *lock, ZynOnce *once, void (*make)(void));
/* Gives back what enter took (taken: its result). */
void QornUtilsGlobalLock_leave(QornUtilsGlobalLock *lock, int taken);

ZYN_END_DECLS

#ifdef __cplusplus
/* Defines, inside a package source's anonymous namespace, the package's own process-wide lock
   and a scoped holder named Holder: held while the holder lives; when the lock cannot be made the
   holder's scope runs unlocked. */
#define QORN_UTILS_PACKAGE_LOCK(Holder)                                  \
  ZynOnce gLockOnce = ZYN_ONCE_INIT;                                     \
  QornUtilsGlobalLock gLock = QORN_UTILS_GLOBAL_LOCK_INIT;               \
  void destroyLock(void *) { QornUtilsGlobalLock_destroy(&gLock); }      \
  void makeLock() { QornUtilsGlobalLock_make(&gLock, destroyLock); }     \
  struct Holder {                                                        \
    int taken = QornUtilsGlobalLock_enter(&gLock, &gLockOnce, makeLock); \
    ~Holder() { QornUtilsGlobalLock_leave(&gLock, taken); }              \
    Holder() = default;                                                  \
    Holder(const Holder &) = delete;                                     \
    Holder &operator=(const Holder &) = delete;                          \
  };
#endif

#endif
