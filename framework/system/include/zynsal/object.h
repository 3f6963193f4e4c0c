/* The object model: a process-wide class database, reference-counted objects with a hidden header,
   weak references, atomic counters and raw reference-counted blocks. Every native object of the
   system is made here, and every class module repeats the family of entry points declared below. */
#ifndef ZYNSAL_OBJECT_H
#define ZYNSAL_OBJECT_H

#include <pthread.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* The once control lives here (not only in lock.h) because the class family below needs it and
   lock.h itself builds on this header. */
typedef pthread_once_t ZynOnce;
#define ZYN_ONCE_INIT PTHREAD_ONCE_INIT

/* Runs init exactly once per control in the process (other callers wait until it has returned);
   -1 for a null control or initialiser, else 0. */
int ZynThread_once(ZynOnce *control, void (*init)(void));

/* ---- Atomic counters (32-bit signed, sequentially consistent) ---- */

typedef int32_t ZynAtomic;

/* Plain store of value; returns value. Ignores a null pointer. */
int32_t ZynAtomic_init(ZynAtomic *counter, int32_t value);
/* Atomic add; returns the new value (n = 0 is an atomic read). 0 for a null pointer. */
int32_t ZynAtomic_add(ZynAtomic *counter, int32_t n);
/* Atomic subtract; returns the new value. 0 for a null pointer. */
int32_t ZynAtomic_sub(ZynAtomic *counter, int32_t n);
/* Atomic +1 / -1; return the new value. 0 for a null pointer. */
int32_t ZynAtomic_increment(ZynAtomic *counter);
int32_t ZynAtomic_decrement(ZynAtomic *counter);
/* Plain (relaxed) read; 0 for a null pointer. */
int32_t ZynAtomic_load(const ZynAtomic *counter);

/* ---- Classes ---- */

typedef struct ZynClass ZynClass;
typedef struct ZynWeakRef ZynWeakRef;

/* init(object, 1) runs on the uncleared fields of a new object; a null result fails creation. */
typedef void *(*ZynClassInitFn)(void *object, int32_t flag);
/* destroy(object) runs once, when the last reference goes, with no lock held. */
typedef void (*ZynClassDestroyFn)(void *object);
/* recycle(object, 0) empties an object held only by its caller and returns it. */
typedef void *(*ZynClassRecycleFn)(void *object, int32_t flag);

/* Registers a class (name copied; null or "" stores no name) and returns its descriptor, borrowed:
   the database holds the reference. A name registered twice makes two classes. Null when the
   database cannot be made, the instance size is negative, or an allocation fails. */
ZynClass *ZynClass_register(const char *name, int32_t instanceSize, ZynClassInitFn init,
                            ZynClassDestroyFn destroy, ZynClassRecycleFn recycle);
/* Adds a reference to the descriptor (for containers that keep a class); null, adding nothing,
   when its count is not positive. */
ZynClass *ZynClass_retain(ZynClass *cls);
/* Drops a reference; returns the remaining count (0 when it was the last, or for null). */
int32_t ZynClass_release(ZynClass *cls);
/* The descriptor with that id, borrowed; null for ids <= 0 or beyond the slots in use. */
ZynClass *ZynClass_byId(int32_t id);
/* The class id (0 for null) and the registered name (borrowed; null when none). */
uint32_t ZynClass_id(const ZynClass *cls);
const char *ZynClass_name(const ZynClass *cls);

/* ---- Objects ---- */

/* A new object of cls (null: ZynClassBase) with extra bytes after the instance fields, count 1,
   fields not cleared before init. Null on failure or when the size overflows. */
void *ZynObject_new(ZynClass *cls, uint64_t extraBytes);
/* Adds one reference and returns the object. Null (adding nothing) when cls is neither null nor
   ZynClassBase and the object is not an instance of cls: callers use it as their validity test. */
void *ZynObject_retain(void *object, ZynClass *cls);
/* Adds one reference to an object of any class; returns it. */
void *ZynObject_retainAny(void *object);
/* Drops one reference; returns the remaining count, 0 when the object was destroyed (its own
   class's destroy callback runs, the block is freed and its weak reference cleared). */
int32_t ZynObject_release(void *object, ZynClass *cls);
int32_t ZynObject_releaseAny(void *object);
/* When the caller holds the only reference: the recycle callback of cls (null: the object's own
   class) empties the object and its result is returned. Otherwise null, touching nothing. */
void *ZynObject_recycle(void *object, ZynClass *cls);
void *ZynObject_recycleAny(void *object);
/* 1 when the count is above 1, else 0 (cls is ignored). */
int ZynObject_isShared(const void *object, const ZynClass *cls);
/* 1 when the object was allocated through exactly cls (same descriptor or id), else 0. */
int ZynObject_isInstance(const void *object, const ZynClass *cls);
/* The object's class (borrowed) or null; its class id or 0; its count or 0. */
ZynClass *ZynObject_class(const void *object);
uint32_t ZynObject_classId(const void *object);
int32_t ZynObject_refCount(const void *object);
/* Lock / unlock the mutex of the object's class; 0, or -1. */
int ZynObject_lockClass(const void *object);
int ZynObject_unlockClass(const void *object);
/* Retains object (may be null), stores it in *slot, then releases the old one; 0, or -1 for a
   null slot. */
int ZynObject_assign(void **slot, void *object);

/* ---- Weak references ---- */

/* The object's weak reference with one reference added for the caller, created when missing and
   create is set; null when there is none (create 0) or on failure. */
ZynWeakRef *ZynObject_weakRefIfAny(void *object, int create);
ZynWeakRef *ZynObject_weakRef(void *object);
/* The target with one reference added for the caller; null when it is gone, or when it is being
   destroyed by another thread. */
void *ZynWeakRef_get(ZynWeakRef *ref);
/* Forgets the target; 0, or -1. */
int ZynWeakRef_clear(ZynWeakRef *ref);
/* Drops the caller's reference to the weak reference; the remaining count. */
int32_t ZynWeakRef_release(ZynWeakRef *ref);
/* Clears the object's weak reference (every holder now gets null); returns the result of
   dropping the lookup's reference, 0 when there was none. */
int32_t ZynObject_dropWeakRef(void *object);

/* The built-in classes' families (no registration routine: the database makes them). */
ZynClass *ZynClassBase_class(void);
void *ZynClassBase_new(void);
void *ZynClassBase_retain(void *object);
void *ZynClassBase_recycle(void *object);
int32_t ZynClassBase_release(void *object);
int ZynClassBase_isInstance(const void *object);
int ZynClassBase_isShared(const void *object);

ZynClass *ZynWeakRef_class(void);
ZynWeakRef *ZynWeakRef_new(void);
ZynWeakRef *ZynWeakRef_retain(ZynWeakRef *ref);
ZynWeakRef *ZynWeakRef_recycle(ZynWeakRef *ref);
int ZynWeakRef_isInstance(const void *object);
int ZynWeakRef_isShared(const ZynWeakRef *ref);

/* ---- Blocks: raw reference-counted memory of the base class ---- */

/* size bytes (at least 1), not cleared, count 1; null on failure. */
void *ZynBlock_new(uint64_t size);
void *ZynBlock_retain(void *block);
int32_t ZynBlock_release(void *block);

ZYN_END_DECLS

/* ---- The per-class family ----
   A class module declares its family in its header (inside ZYN_BEGIN_DECLS):
       typedef struct ZynList ZynList;
       ZYN_CLASS_DECLARE(ZynList)          // registerClass, class, alloc, retain ... isShared
       ZynList *ZynList_new(void);          // or ZYN_CLASS_DECLARE_NEW(ZynList)
   and defines it in its source, after the callbacks (sizeof of the full record):
       ZYN_CLASS_DEFINE(ZynList, "ZynList", sizeof(ZynList), listInit, listDestroy, listRecycle)
       ZYN_CLASS_DEFINE_NEW(ZynList)        // when the plain constructor takes no arguments
   Members other than _class, _alloc and _new use the static slot without registering: an object
   of the class can exist only after its class was registered. */
#define ZYN_CLASS_DECLARE(T)              \
  ZynClass *T##_registerClass(void);      \
  ZynClass *T##_class(void);              \
  void *T##_alloc(void);                  \
  T *T##_retain(T *object);               \
  T *T##_recycle(T *object);              \
  int32_t T##_release(T *object);         \
  int T##_isInstance(const void *object); \
  int T##_isShared(const T *object);

#define ZYN_CLASS_DECLARE_NEW(T) T *T##_new(void);

/* Every member but _alloc: for families whose allocation differs (the JavaScript binding's). */
#define ZYN_CLASS_DEFINE_MEMBERS(T, regName, size, init, destroy, recycle)                        \
  static ZynClass *T##_classSlot_ = NULL;                                                         \
  static ZynOnce T##_once_ = ZYN_ONCE_INIT;                                                       \
  /* Any thread may ask for the slot while the first user registers the class: published with     \
     release, read with acquire (a plain load on x86). */                                         \
  static ZynClass *T##_slot_(void) { return __atomic_load_n(&T##_classSlot_, __ATOMIC_ACQUIRE); } \
  ZynClass *T##_registerClass(void) {                                                             \
    ZynClass *cls_ = ZynClass_register((regName), (int32_t)(size), (init), (destroy), (recycle)); \
    __atomic_store_n(&T##_classSlot_, cls_, __ATOMIC_RELEASE);                                    \
    return cls_;                                                                                  \
  }                                                                                               \
  static void T##_onceRoutine_(void) { (void)T##_registerClass(); }                               \
  ZynClass *T##_class(void) {                                                                     \
    ZynThread_once(&T##_once_, T##_onceRoutine_);                                                 \
    return T##_slot_();                                                                           \
  }                                                                                               \
  T *T##_retain(T *object) {                                                                      \
    ZynClass *cls_ = T##_slot_();                                                                 \
    return cls_ ? (T *)ZynObject_retain(object, cls_) : NULL;                                     \
  }                                                                                               \
  T *T##_recycle(T *object) {                                                                     \
    ZynClass *cls_ = T##_slot_();                                                                 \
    return cls_ ? (T *)ZynObject_recycle(object, cls_) : NULL;                                    \
  }                                                                                               \
  int32_t T##_release(T *object) {                                                                \
    ZynClass *cls_ = T##_slot_();                                                                 \
    return cls_ ? ZynObject_release(object, cls_) : 0;                                            \
  }                                                                                               \
  int T##_isInstance(const void *object) {                                                        \
    ZynClass *cls_ = T##_slot_();                                                                 \
    return cls_ ? ZynObject_isInstance(object, cls_) : 0;                                         \
  }                                                                                               \
  int T##_isShared(const T *object) { return ZynObject_isShared(object, T##_slot_()); }

#define ZYN_CLASS_DEFINE(T, regName, size, init, destroy, recycle)   \
  ZYN_CLASS_DEFINE_MEMBERS(T, regName, size, init, destroy, recycle) \
  void *T##_alloc(void) {                                            \
    ZynClass *cls_ = T##_class();                                    \
    return cls_ ? ZynObject_new(cls_, 0) : NULL;                     \
  }

#define ZYN_CLASS_DEFINE_NEW(T) \
  T *T##_new(void) { return (T *)T##_alloc(); }

#endif
