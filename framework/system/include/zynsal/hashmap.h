/* The associative container of the system layer: a chained hash table of 16 buckets that never
   grows, keyed by NUL-terminated strings, byte strings, 32-bit integers or pointers, with optional
   insertion order, key and value classes, and remove, value and destroy callbacks. The map does no
   locking itself; its mutex is for its users' compound operations. */
#ifndef ZYNSAL_HASHMAP_H
#define ZYNSAL_HASHMAP_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynHashmap ZynHashmap;
typedef struct ZynHashmapEntry ZynHashmapEntry;

/* Runs for each entry removed (removeEntry, take, clear) before it is freed. */
typedef void (*ZynHashmapEntryFn)(ZynHashmapEntry *entry, void *data);
/* Runs once when the map is destroyed, after its entries are cleared. */
typedef void (*ZynHashmapDestroyFn)(ZynHashmap *map, void *data);

/* Key lengths: negative = NUL-terminated string; 0 = pointer (an object, retained, when the map
   has a key class); n > 0 = n bytes (an integer key is its 4 bytes in memory order). A string key
   and a byte key with the same bytes are the same key. */

ZYN_CLASS_DECLARE(ZynHashmap)
/* An empty map; ZynHashmap_release destroys it at the last reference. */
ZYN_CLASS_DECLARE_NEW(ZynHashmap)

/* Keep the entries in insertion order (append) or reverse order (prepend); the entries present
   are taken in the current iteration order. 0 (also when already ordered), -1 on failure. */
int ZynHashmap_setOrdered(ZynHashmap *map);
int ZynHashmap_setOrderedPrepend(ZynHashmap *map);
/* Under the map mutex (do not call while holding it): 0 for the class already set; -1 on a map
   with entries; else the class is retained and the old one released. */
int ZynHashmap_setKeyClass(ZynHashmap *map, ZynClass *cls);
int ZynHashmap_setValueClass(ZynHashmap *map, ZynClass *cls);
int ZynHashmap_setRemoveCallback(ZynHashmap *map, ZynHashmapEntryFn callback, void *data);
/* Runs before an entry's existing value is replaced. */
int ZynHashmap_setValueCallback(ZynHashmap *map, ZynHashmapEntryFn callback, void *data);
int ZynHashmap_setDestroyCallback(ZynHashmap *map, ZynHashmapDestroyFn callback, void *data);
/* The map mutex; 0 when the map has none. */
int ZynHashmap_lock(ZynHashmap *map);
int ZynHashmap_unlock(ZynHashmap *map);
uint32_t ZynHashmap_count(const ZynHashmap *map);
int ZynHashmap_isEmpty(const ZynHashmap *map);

/* The entry of the key, inserted when absent; null on failure (or when the key class refuses the
   object). created (may be null) is 1 when the entry is new. */
ZynHashmapEntry *ZynHashmap_insert(ZynHashmap *map, const void *key, int32_t length,
                                   int32_t *created);
/* Always a new entry, found first from now on; created is 1 only when the key was absent. */
ZynHashmapEntry *ZynHashmap_add(ZynHashmap *map, const void *key, int32_t length, int32_t *created);
/* The newest entry of the key, or null. */
ZynHashmapEntry *ZynHashmap_find(const ZynHashmap *map, const void *key, int32_t length);
int ZynHashmap_contains(const ZynHashmap *map, const void *key, int32_t length);

ZynHashmapEntry *ZynHashmap_insertInt(ZynHashmap *map, int32_t key, int32_t *created);
ZynHashmapEntry *ZynHashmap_addInt(ZynHashmap *map, int32_t key, int32_t *created);
ZynHashmapEntry *ZynHashmap_findInt(const ZynHashmap *map, int32_t key);
/* 0, -1 when absent. */
int ZynHashmap_removeInt(ZynHashmap *map, int32_t key);
ZynHashmapEntry *ZynHashmap_insertPointer(ZynHashmap *map, const void *key, int32_t *created);
ZynHashmapEntry *ZynHashmap_findPointer(const ZynHashmap *map, const void *key);
int ZynHashmap_removePointer(ZynHashmap *map, const void *key);

/* Insert or find, then set the value as a pointer (an object with a value class); the entry or
   null. */
ZynHashmapEntry *ZynHashmap_set(ZynHashmap *map, const char *key, void *value);
ZynHashmapEntry *ZynHashmap_setInt(ZynHashmap *map, int32_t key, void *value);
ZynHashmapEntry *ZynHashmap_setPointer(ZynHashmap *map, const void *key, void *value);
ZynHashmapEntry *ZynHashmap_setPointerInt(ZynHashmap *map, const void *key, int32_t value);
/* The value pointer of the key as ZynHashmapEntry_getValue gives it; null when absent. */
void *ZynHashmap_get(const ZynHashmap *map, const char *key);
void *ZynHashmap_getInt(const ZynHashmap *map, int32_t key);
void *ZynHashmap_getPointer(const ZynHashmap *map, const void *key);
/* Removes the key's entry and returns the value pointer it held (null when absent); meaningful
   for plain pointer values, whose referent passes to the caller. */
void *ZynHashmap_take(ZynHashmap *map, const char *key);
void *ZynHashmap_takeBytes(ZynHashmap *map, const void *key, int32_t length);

/* Remove callback, then the entry is unlinked and freed with its key and value; 0. Every function
   taking a map and an entry refuses an entry of another map (-1, or null for next). */
int ZynHashmap_removeEntry(ZynHashmap *map, ZynHashmapEntry *entry);
/* Unlinks and frees the entry without callback and without freeing what its value holds (the
   caller took it over); 0. */
int ZynHashmap_detachEntry(ZynHashmap *map, ZynHashmapEntry *entry);
/* Removes every entry as removeEntry does; 0. */
int ZynHashmap_clear(ZynHashmap *map);
/* Iteration: insertion order when ordered, else buckets in index order and each chain newest
   first. ZynHashmap_next of null is the first entry. */
ZynHashmapEntry *ZynHashmap_first(const ZynHashmap *map);
ZynHashmapEntry *ZynHashmap_next(const ZynHashmap *map, const ZynHashmapEntry *entry);

/* The key's bytes and their count; a pointer key gives the pointer and 0. Borrowed. */
const void *ZynHashmapEntry_getKey(const ZynHashmapEntry *entry, uint64_t *length);
/* The key as a C string (the pointer itself for a pointer key). */
const char *ZynHashmapEntry_getKeyString(const ZynHashmapEntry *entry);
/* The key as int32 when it has exactly 4 bytes, else 0. */
int32_t ZynHashmapEntry_getIntKey(const ZynHashmapEntry *entry);
/* The pointer of a plain pointer key (not an object key), else null. */
void *ZynHashmapEntry_getKeyPointer(const ZynHashmapEntry *entry);
/* Pointer and object values: the pointer, length 0; integers: their 4 bytes; bytes: data and
   length; null and 0 without value. Borrowed. */
void *ZynHashmapEntry_getValue(const ZynHashmapEntry *entry, uint64_t *length);
/* The object value with one reference for the caller, or null. */
void *ZynHashmapEntry_getObject(const ZynHashmapEntry *entry);
int32_t ZynHashmapEntry_getInt(const ZynHashmapEntry *entry, int32_t defaultValue);
/* Length 0: the pointer (an object retained with the value class, which may refuse it: -1);
   negative: a copy of the string; positive: a copy of the bytes. 0, -1 on failure. */
int ZynHashmapEntry_setValue(ZynHashmap *map, ZynHashmapEntry *entry, const void *data,
                             int32_t length);
int ZynHashmapEntry_setInt(ZynHashmap *map, ZynHashmapEntry *entry, int32_t value);
void *ZynHashmapEntry_getUserData(const ZynHashmapEntry *entry);
int ZynHashmapEntry_setUserData(ZynHashmapEntry *entry, void *data);

ZYN_END_DECLS

#endif
