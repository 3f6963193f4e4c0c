// ZynHashmap. Entries keep key and value inline as ZynValue records, and a string or byte key's
// copy lives in the entry's own block, so an insertion is one allocation; lookups probe with the
// caller's bytes directly instead of a temporary value. Buckets stay at 16 for the map's life and
// fix the iteration order; a larger map also keeps an index (open addressing, one slot per key
// pointing at the key's newest entry) so lookups need not walk the long chains.
#include "zynsal/hashmap.h"

#include <cstring>

#include "value_internal.h"
#include "zyndigest/fnv1a.h"
#include "zynsal/list.h"
#include "zynsal/lock.h"
#include "zynsal/mem.h"

namespace {
// Must be a power of two, because bucketOf picks a chain by masking with kBuckets - 1.
constexpr uint32_t kBuckets = 16;
}

struct ZynHashmapEntry {
  ZynValue key;  // data keys point into this block; a pointer key is kind 2, an object key 8
  ZynValue value;
  // The map stores this pointer and does not free it. Whoever sets it has to release it, for
  // example in the remove callback, as the graph does with its edge records.
  void *userData;
  // Compared by the calls that change or remove an entry, so an entry of another map is refused
  // instead of being unlinked from the wrong chains.
  ZynHashmap *map;
  // Kept so that removal and iteration find the entry's chain without hashing the key again.
  uint32_t hash;
  ZynHashmapEntry *next;
  // The entry's place in the map's order list, which lets removal skip a search; null in an
  // unordered map.
  ZynListNode *orderNode;
};

struct ZynHashmap {
  ZynMutex *mutex;
  ZynHashmapEntry *buckets[kBuckets];
  uint32_t bucketCount;
  uint32_t bucketLimit;
  uint32_t count;
  ZynHashmapDestroyFn destroyCallback;
  void *destroyData;
  // Run by removeEntry before the entry is unlinked; detachEntry skips it.
  ZynHashmapEntryFn removeCallback;
  void *removeData;
  // Run before a non-empty value is overwritten, not on removal.
  ZynHashmapEntryFn valueCallback;
  void *valueData;
  // Both classes can change only while the map is empty, so references held by entries are
  // released under the class they were taken with.
  ZynClass *keyClass;
  ZynClass *valueClass;
  ZynList *order;
  uint8_t prepend;
  ZynHashmapEntry **index;  // null while the map is small or after an index allocation failed
  uint32_t indexShift;      // 32 - log2(index capacity)
};

namespace {

// A key in the form that lookups compare. Its data is the caller's memory, not a copy, so a probe
// must not outlive the call it was made for.
struct Probe {
  bool pointer;
  const void *data;
  uint64_t length;
  uint32_t hash;
};

// An empty key hashes to 1, as pointer keys do, so an empty string and a pointer key share a chain
// and are told apart by kind.
uint32_t hashBytes(const void *data, uint64_t length) {
  if (!data || !length) return 1;
  uint32_t h = ZynDigestFnv1a_hash(data, length);
  return h ? h : 1;
}

// The length selects the kind of key. Zero makes the pointer itself the key, null included. A
// negative length means a C string, with null taken as the empty string. A positive length counts
// bytes and refuses null. An empty data key can therefore be given only as a string.
bool makeProbe(const void *key, int32_t length, Probe *p) {
  if (length == 0) {
    *p = Probe{true, key, 0, 1};
    return true;
  }
  uint64_t n;
  if (length < 0) {
    n = key ? std::strlen(static_cast<const char *>(key)) : 0;
  } else {
    if (!key) return false;
    n = static_cast<uint64_t>(length);
  }
  *p = Probe{false, key, n, hashBytes(key, n)};
  return true;
}

// A hash of 42 gives chain 42 & 15 = 10.
inline uint32_t bucketOf(uint32_t hash) { return hash & (kBuckets - 1); }

// The index is built once the chains average four entries; it is made a quarter full and grown
// (rebuilt at four times the count) when it would pass half full.
constexpr uint32_t kIndexFrom = 4 * kBuckets;

// The index position of a key: its hash mixed (data keys), or the pointer mixed (pointer keys
// all share hash 1, so the hash alone would put them on one run of slots).
inline uint32_t indexHash(bool pointer, const void *data, uint32_t hash) {
  uint64_t x = pointer ? reinterpret_cast<uintptr_t>(data) : hash;
  x ^= x >> 33;
  x *= UINT64_C(0xff51afd7ed558ccd);
  x ^= x >> 33;
  // homeOf keeps the top bits of this result, so the upper half is returned, where the
  // multiplication has mixed in more of the input.
  return static_cast<uint32_t>(x >> 32);
}

inline bool isPointerKey(const ZynHashmapEntry *e) {
  return e->key.kind == ZYN_VALUE_POINTER || e->key.kind == ZYN_VALUE_OBJECT;
}

// With 256 slots indexShift is 24, which leaves the top 8 bits, a slot from 0 to 255.
inline uint32_t homeOf(const ZynHashmap *m, const ZynHashmapEntry *e) {
  return indexHash(isPointerKey(e), e->key.u.p, e->hash) >> m->indexShift;
}

inline uint32_t indexMask(const ZynHashmap *m) { return (UINT32_C(0xFFFFFFFF) >> m->indexShift); }

// The stored hash rejects most strangers before any bytes are read. Pointer keys compare by
// address, data keys by length and then content, and the two sorts do not match each other even
// with equal hashes.
inline bool matches(const ZynHashmapEntry *e, const Probe &p) {
  if (e->hash != p.hash) return false;
  if (p.pointer) {
    return (e->key.kind == ZYN_VALUE_POINTER || e->key.kind == ZYN_VALUE_OBJECT) &&
           e->key.u.p == p.data;
  }
  if (!zynValueIsData(e->key.kind) || static_cast<uint64_t>(e->key.length) != p.length) {
    return false;
  }
  return p.length == 0 || std::memcmp(e->key.u.data, p.data, p.length) == 0;
}

// The same test as matches, between two stored entries. String and byte kinds are not told apart,
// so the string "ab" and the two bytes a and b are one key.
bool sameKey(const ZynHashmapEntry *a, const ZynHashmapEntry *b) {
  if (a->hash != b->hash) return false;
  if (isPointerKey(a) || isPointerKey(b)) {
    return isPointerKey(a) && isPointerKey(b) && a->key.u.p == b->key.u.p;
  }
  return a->key.length == b->key.length &&
         (a->key.length == 0 ||
          std::memcmp(a->key.u.data, b->key.u.data, static_cast<size_t>(a->key.length)) == 0);
}

ZynHashmapEntry *lookup(const ZynHashmap *m, const Probe &p) {
  if (m->index) {
    uint32_t mask = indexMask(m);
    for (uint32_t i = indexHash(p.pointer, p.data, p.hash) >> m->indexShift;; i = (i + 1) & mask) {
      ZynHashmapEntry *e = m->index[i];
      // While the index exists it covers the keys of the whole map, so an empty slot proves the
      // key absent and the chains need not be tried. Growth in indexAdded keeps free slots for
      // this loop to meet.
      if (!e) return nullptr;
      if (matches(e, p)) return e;
    }
  }
  for (ZynHashmapEntry *e = m->buckets[bucketOf(p.hash)]; e; e = e->next) {
    if (matches(e, p)) return e;
  }
  return nullptr;
}

void dropIndex(ZynHashmap *m) {
  ZynMem_free(m->index);
  m->index = nullptr;
  m->indexShift = 0;
}

// Puts e in the slot of its key: replacing the key's entry there, or in the first free slot.
void indexPut(ZynHashmap *m, ZynHashmapEntry *e) {
  uint32_t mask = indexMask(m);
  for (uint32_t i = homeOf(m, e);; i = (i + 1) & mask) {
    if (!m->index[i] || sameKey(m->index[i], e)) {
      m->index[i] = e;
      return;
    }
  }
}

// Builds the index for capacity slots from the chains; a chain holds a key's newest entry first,
// so the first entry seen of each key is the one lookups must find.
void rebuildIndex(ZynHashmap *m, uint32_t capacity) {
  auto **slots =
      static_cast<ZynHashmapEntry **>(ZynMem_calloc(capacity, sizeof(ZynHashmapEntry *)));
  // The old index goes even when the allocation failed. It lacks the entry whose insertion led
  // here, and a lookup relying on it would miss that entry.
  dropIndex(m);
  if (!slots) return;  // lookups walk the chains instead
  m->index = slots;
  // The capacity must be a power of two, so the count of trailing zeros is its log2: 256 gives 8
  // and a shift of 24.
  m->indexShift = 32 - static_cast<uint32_t>(__builtin_ctz(capacity));
  uint32_t mask = capacity - 1;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    for (ZynHashmapEntry *e = m->buckets[b]; e; e = e->next) {
      for (uint32_t i = homeOf(m, e);; i = (i + 1) & mask) {
        if (!slots[i]) {
          slots[i] = e;
          break;
        }
        if (sameKey(slots[i], e)) break;
      }
    }
  }
}

// After an entry was linked into its chain: keeps the index in step, building or growing it.
void indexAdded(ZynHashmap *m, ZynHashmapEntry *e) {
  // Capacity 0 stands for no index, so at count 64 the test 128 > 0 builds the first one. After a
  // failed allocation the next insertion tries again for the same reason.
  uint32_t capacity = m->index ? indexMask(m) + 1 : 0;
  if (!m->index && m->count < kIndexFrom) return;
  if (static_cast<uint64_t>(m->count) * 2 > capacity) {
    // At count 64 want stays 256. At count 129 the old 256 slots are too few, as 258 > 256, and
    // want doubles until it reaches 516 or more, giving 1024.
    uint32_t want = 256;
    while (want < static_cast<uint64_t>(m->count) * 4 && want < (UINT32_C(1) << 30)) want <<= 1;
    rebuildIndex(m, want);
    return;
  }
  indexPut(m, e);
}

// Before e leaves its chain: its key's slot passes to the next entry of the key (entries of one
// key are adjacent in the chain), or is emptied with the run after it shifted back.
void indexRemoving(ZynHashmap *m, ZynHashmapEntry *e) {
  if (!m->index) return;
  uint32_t mask = indexMask(m);
  uint32_t i = homeOf(m, e);
  while (m->index[i] && m->index[i] != e) {
    if (sameKey(m->index[i], e)) return;  // e is an older entry of its key
    i = (i + 1) & mask;
  }
  if (!m->index[i]) return;
  if (e->next && sameKey(e->next, e)) {
    m->index[i] = e->next;
    return;
  }
  // Lookups stop at the first empty slot, so a bare hole would hide entries that had been pushed
  // past it.
  m->index[i] = nullptr;
  // Take homes 5, 5 and 7 in slots 5, 6 and 7. Emptying slot 5 pulls the entry in 6 back to 5, and
  // the one in 7 stays, because its home lies within (6, 7].
  for (uint32_t j = (i + 1) & mask; m->index[j]; j = (j + 1) & mask) {
    uint32_t home = homeOf(m, m->index[j]);
    // Move j's entry back into the hole unless its home lies cyclically within (i, j].
    bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
    // Across the wrap, with the hole at 255 and j at 0, an entry whose home is 0 stays and one
    // whose home is 255 moves back.
    if (!stays) {
      m->index[i] = m->index[j];
      m->index[j] = nullptr;
      i = j;
    }
  }
}

// Builds an entry that is already in the order list but not yet in a chain or the index;
// insertImpl links it there. A failure gives back whatever was taken so far.
ZynHashmapEntry *makeEntry(ZynHashmap *m, const Probe &p, bool isString) {
  // The extra byte holds a terminating zero, so a byte key can also be read as a C string.
  uint64_t extra = p.pointer ? 0 : p.length + 1;
  if (extra > UINT64_MAX - sizeof(ZynHashmapEntry)) return nullptr;
  auto *e = static_cast<ZynHashmapEntry *>(ZynMem_alloc(sizeof(ZynHashmapEntry) + extra));
  if (!e) return nullptr;
  e->value.kind = ZYN_VALUE_EMPTY;
  e->value.u.d = 0;
  e->value.length = 0;
  e->userData = nullptr;
  e->map = m;
  e->hash = p.hash;
  e->next = nullptr;
  e->orderNode = nullptr;
  if (p.pointer) {
    // With a key class the entry holds a reference on its key. A null key becomes an object key
    // without a reference, hence the null tests where keys are released.
    if (m->keyClass) {
      if (p.data && !ZynObject_retain(const_cast<void *>(p.data), m->keyClass)) {
        ZynMem_free(e);
        return nullptr;
      }
      e->key.kind = ZYN_VALUE_OBJECT;
    } else {
      e->key.kind = ZYN_VALUE_POINTER;
    }
    e->key.u.p = const_cast<void *>(p.data);
    e->key.length = 0;
  } else {
    char *copy = reinterpret_cast<char *>(e + 1);
    if (p.length) std::memcpy(copy, p.data, p.length);
    copy[p.length] = 0;
    e->key.kind = isString ? ZYN_VALUE_STRING : ZYN_VALUE_BYTES;
    e->key.u.data = copy;
    e->key.length = static_cast<int64_t>(p.length);
  }
  if (m->order) {
    e->orderNode = m->prepend ? ZynList_prepend(m->order, e) : ZynList_append(m->order, e);
    if (!e->orderNode) {
      // Undoes the retain above by hand, since the entry is in no chain yet and unlinkAndFree does
      // not apply.
      if (e->key.kind == ZYN_VALUE_OBJECT && e->key.u.p) ZynObject_release(e->key.u.p, m->keyClass);
      ZynMem_free(e);
      return nullptr;
    }
  }
  return e;
}

// Insert and add both come through here. Without always, an existing entry is returned untouched;
// with it, the key gets a further entry. created becomes 1 just when the key was new, so adding to
// a known key returns a fresh entry with created at 0.
ZynHashmapEntry *insertImpl(ZynHashmap *m, const void *key, int32_t length, int32_t *created,
                            bool always) {
  if (created) *created = 0;
  if (!m) return nullptr;
  Probe p;
  if (!makeProbe(key, length, &p)) return nullptr;
  ZynHashmapEntry *match = lookup(m, p);
  if (match && !always) return match;
  ZynHashmapEntry *e = makeEntry(m, p, length < 0);
  if (!e) return nullptr;
  if (!match) {
    ZynHashmapEntry **head = &m->buckets[bucketOf(p.hash)];
    e->next = *head;
    *head = e;
  } else {
    // In front of the first match: lookups find the newest entry, a key's entries stay adjacent.
    ZynHashmapEntry **link = &m->buckets[bucketOf(p.hash)];
    while (*link != match) link = &(*link)->next;
    e->next = match;
    *link = e;
  }
  // Counted first, because indexAdded sizes the index from a count that includes e.
  ++m->count;
  indexAdded(m, e);
  if (created) *created = match ? 0 : 1;
  return e;
}

// Empties an inline value, dropping an object reference with the map's value class.
void disposeValue(ZynHashmap *m, ZynValue *v) {
  if (v->kind == ZYN_VALUE_OBJECT && v->u.p && m->valueClass) {
    ZynObject_release(v->u.p, m->valueClass);
    v->kind = ZYN_VALUE_EMPTY;
    v->u.p = nullptr;
    return;
  }
  zynValueDispose(v);
}

// The common end of removal and detaching, without callbacks. The index goes first, as
// indexRemoving reads e->next to find the entry that inherits the key's slot. User data is left
// alone.
void unlinkAndFree(ZynHashmap *m, ZynHashmapEntry *e) {
  indexRemoving(m, e);
  if (e->orderNode) ZynList_removeNode(m->order, e->orderNode);
  e->orderNode = nullptr;
  ZynHashmapEntry **link = &m->buckets[bucketOf(e->hash)];
  while (*link && *link != e) link = &(*link)->next;
  if (*link) {
    *link = e->next;
    if (m->count) --m->count;
  }
  disposeValue(m, &e->value);
  if (e->key.kind == ZYN_VALUE_OBJECT && e->key.u.p) {
    if (m->keyClass)
      ZynObject_release(e->key.u.p, m->keyClass);
    else
      ZynObject_releaseAny(e->key.u.p);
  }
  ZynMem_free(e);
}

// The callback sees the entry still linked and readable. It must not remove e itself, since that
// would come straight back here.
void removeEntry(ZynHashmap *m, ZynHashmapEntry *e) {
  if (m->removeCallback) m->removeCallback(e, m->removeData);
  unlinkAndFree(m, e);
}

// Dropping the index first spares the removals their slot repairs. The head of the chain is read
// afresh each round, so a callback that removes other entries leaves no stale pointer here.
// Classes, callbacks and ordered mode stay in force.
void clearEntries(ZynHashmap *m) {
  dropIndex(m);
  for (uint32_t b = 0; b < kBuckets; ++b) {
    while (m->buckets[b]) removeEntry(m, m->buckets[b]);
  }
}

void *mapInit(void *object, int32_t) {
  auto *m = static_cast<ZynHashmap *>(object);
  *m = ZynHashmap{};
  m->mutex = ZynMutex_create();
  m->bucketCount = kBuckets;
  m->bucketLimit = 0;
  return m;
}

void mapDestroy(void *object) {
  auto *m = static_cast<ZynHashmap *>(object);
  // Entries go first, while the order list and both classes are still there to release them. The
  // destroy callback then gets a map emptied of its entries.
  clearEntries(m);
  if (m->destroyCallback) m->destroyCallback(m, m->destroyData);
  ZynList_release(m->order);
  m->order = nullptr;
  if (m->valueClass) ZynClass_release(m->valueClass);
  if (m->keyClass) ZynClass_release(m->keyClass);
  m->valueClass = m->keyClass = nullptr;
  ZynMutex_free(m->mutex);
  m->mutex = nullptr;
  dropIndex(m);
}

// Once an order is set, a later call of either kind returns 0 and changes nothing, so append
// cannot be switched to prepend.
int setOrderedMode(ZynHashmap *m, bool prepend) {
  if (!m) return -1;
  if (m->order) return 0;
  ZynList *order = ZynList_new();
  if (!order) return -1;
  // m->order is still null, so first and next walk the chains while the new list fills. Existing
  // entries therefore enter in chain order, or its reverse when prepending, not in the order they
  // were inserted.
  for (ZynHashmapEntry *e = ZynHashmap_first(m); e; e = ZynHashmap_next(m, e)) {
    e->orderNode = prepend ? ZynList_prepend(order, e) : ZynList_append(order, e);
    if (!e->orderNode) {
      // The list nodes go away with the list, and unlinkAndFree would follow a pointer left to one
      // of them.
      for (ZynHashmapEntry *f = ZynHashmap_first(m); f; f = ZynHashmap_next(m, f)) {
        f->orderNode = nullptr;
      }
      ZynList_release(order);
      return -1;
    }
  }
  m->order = order;
  m->prepend = prepend ? 1 : 0;
  return 0;
}

// Setting the class already in place succeeds at once; another is refused while the map holds
// entries. A null class clears the slot. The mutex is taken here, unlike in insertion, lookup and
// removal.
int setClass(ZynHashmap *m, ZynClass **slot, ZynClass *cls) {
  if (!m) return -1;
  if (m->mutex && ZynMutex_lock(m->mutex) != 0) return -1;
  int result = 0;
  if (*slot == cls) {
    result = 0;
  } else if (m->count) {
    result = -1;
  } else if (cls && !ZynClass_retain(cls)) {
    result = -1;
  } else {
    ZynClass *old = *slot;
    *slot = cls;
    if (old) ZynClass_release(old);
  }
  if (m->mutex) ZynMutex_unlock(m->mutex);
  return result;
}

// On failure an existing entry keeps its old value, because setValue swaps the new one in last. An
// entry made by this call is detached, so the remove callback does not run for a value that was
// never stored.
ZynHashmapEntry *setWithPointer(ZynHashmap *m, const void *key, int32_t length, void *value) {
  int32_t created = 0;
  ZynHashmapEntry *e = insertImpl(m, key, length, &created, false);
  if (!e) return nullptr;
  if (ZynHashmapEntry_setValue(m, e, value, 0) != 0) {
    if (created) ZynHashmap_detachEntry(m, e);
    return nullptr;
  }
  return e;
}

void *valuePointer(const ZynHashmapEntry *e) {
  return e ? ZynHashmapEntry_getValue(e, nullptr) : nullptr;
}

// The pointer is read before removeEntry frees the entry, and the remove callback still runs. Null
// stands for a missing key and a stored null alike.
void *takeImpl(ZynHashmap *m, const void *key, int32_t length) {
  ZynHashmapEntry *e = ZynHashmap_find(m, key, length);
  if (!e) return nullptr;
  void *p = valuePointer(e);
  removeEntry(m, e);
  return p;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynHashmap, "ZynHashmap", sizeof(ZynHashmap), mapInit, mapDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynHashmap)

int ZynHashmap_setOrdered(ZynHashmap *m) { return setOrderedMode(m, false); }
int ZynHashmap_setOrderedPrepend(ZynHashmap *m) { return setOrderedMode(m, true); }
int ZynHashmap_setKeyClass(ZynHashmap *m, ZynClass *cls) {
  return m ? setClass(m, &m->keyClass, cls) : -1;
}
int ZynHashmap_setValueClass(ZynHashmap *m, ZynClass *cls) {
  return m ? setClass(m, &m->valueClass, cls) : -1;
}

int ZynHashmap_setRemoveCallback(ZynHashmap *m, ZynHashmapEntryFn cb, void *data) {
  if (!m) return -1;
  m->removeCallback = cb;
  m->removeData = data;
  return 0;
}

int ZynHashmap_setValueCallback(ZynHashmap *m, ZynHashmapEntryFn cb, void *data) {
  if (!m) return -1;
  m->valueCallback = cb;
  m->valueData = data;
  return 0;
}

int ZynHashmap_setDestroyCallback(ZynHashmap *m, ZynHashmapDestroyFn cb, void *data) {
  if (!m) return -1;
  m->destroyCallback = cb;
  m->destroyData = data;
  return 0;
}

// A map without a mutex reports success. Insertion, lookup and removal do not lock, so callers
// sharing a map take this around them.
int ZynHashmap_lock(ZynHashmap *m) {
  if (!m) return -1;
  return m->mutex ? ZynMutex_lock(m->mutex) : 0;
}

int ZynHashmap_unlock(ZynHashmap *m) {
  if (!m) return -1;
  return m->mutex ? ZynMutex_unlock(m->mutex) : 0;
}

uint32_t ZynHashmap_count(const ZynHashmap *m) { return m ? m->count : 0; }
int ZynHashmap_isEmpty(const ZynHashmap *m) { return !m || m->count == 0; }

ZynHashmapEntry *ZynHashmap_insert(ZynHashmap *m, const void *key, int32_t length,
                                   int32_t *created) {
  return insertImpl(m, key, length, created, false);
}

// After adding "a" twice the count is 2 and find gives the second entry; removing that one makes
// the first visible again.
ZynHashmapEntry *ZynHashmap_add(ZynHashmap *m, const void *key, int32_t length, int32_t *created) {
  return insertImpl(m, key, length, created, true);
}

ZynHashmapEntry *ZynHashmap_find(const ZynHashmap *m, const void *key, int32_t length) {
  if (!m) return nullptr;
  Probe p;
  if (!makeProbe(key, length, &p)) return nullptr;
  return lookup(m, p);
}

int ZynHashmap_contains(const ZynHashmap *m, const void *key, int32_t length) {
  return ZynHashmap_find(m, key, length) != nullptr;
}

// The key is the int's four bytes as they lie in memory, so a byte key with the same four bytes
// reaches the same entry.
ZynHashmapEntry *ZynHashmap_insertInt(ZynHashmap *m, int32_t key, int32_t *created) {
  return insertImpl(m, &key, 4, created, false);
}

ZynHashmapEntry *ZynHashmap_addInt(ZynHashmap *m, int32_t key, int32_t *created) {
  return insertImpl(m, &key, 4, created, true);
}

ZynHashmapEntry *ZynHashmap_findInt(const ZynHashmap *m, int32_t key) {
  return ZynHashmap_find(m, &key, 4);
}

// Removes the newest entry of the key; an older one left by addInt then becomes the one found.
int ZynHashmap_removeInt(ZynHashmap *m, int32_t key) {
  ZynHashmapEntry *e = ZynHashmap_findInt(m, key);
  if (!e) return -1;
  removeEntry(m, e);
  return 0;
}

// Length 0 makes the address the key, so equal contents at two addresses are two keys.
ZynHashmapEntry *ZynHashmap_insertPointer(ZynHashmap *m, const void *key, int32_t *created) {
  return insertImpl(m, key, 0, created, false);
}

ZynHashmapEntry *ZynHashmap_findPointer(const ZynHashmap *m, const void *key) {
  return ZynHashmap_find(m, key, 0);
}

int ZynHashmap_removePointer(ZynHashmap *m, const void *key) {
  ZynHashmapEntry *e = ZynHashmap_findPointer(m, key);
  if (!e) return -1;
  removeEntry(m, e);
  return 0;
}

ZynHashmapEntry *ZynHashmap_set(ZynHashmap *m, const char *key, void *value) {
  return setWithPointer(m, key, -1, value);
}

ZynHashmapEntry *ZynHashmap_setInt(ZynHashmap *m, int32_t key, void *value) {
  return setWithPointer(m, &key, 4, value);
}

ZynHashmapEntry *ZynHashmap_setPointer(ZynHashmap *m, const void *key, void *value) {
  return setWithPointer(m, key, 0, value);
}

ZynHashmapEntry *ZynHashmap_setPointerInt(ZynHashmap *m, const void *key, int32_t value) {
  ZynHashmapEntry *e = ZynHashmap_insertPointer(m, key, nullptr);
  if (!e) return nullptr;
  ZynHashmapEntry_setInt(m, e, value);
  return e;
}

void *ZynHashmap_get(const ZynHashmap *m, const char *key) {
  return valuePointer(ZynHashmap_find(m, key, -1));
}

void *ZynHashmap_getInt(const ZynHashmap *m, int32_t key) {
  return valuePointer(ZynHashmap_findInt(m, key));
}

void *ZynHashmap_getPointer(const ZynHashmap *m, const void *key) {
  return valuePointer(ZynHashmap_findPointer(m, key));
}

void *ZynHashmap_take(ZynHashmap *m, const char *key) { return takeImpl(m, key, -1); }

// The length follows makeProbe, so 0 takes the entry of a pointer key.
void *ZynHashmap_takeBytes(ZynHashmap *m, const void *key, int32_t length) {
  return takeImpl(m, key, length);
}

// The entry must still be live, since its map field is read for the ownership test.
int ZynHashmap_removeEntry(ZynHashmap *m, ZynHashmapEntry *e) {
  if (!m || !e || e->map != m) return -1;
  removeEntry(m, e);
  return 0;
}

// Drops the entry without the remove callback and without disposing of its value, so the value
// must be read out beforehand. The key's reference and the entry's block still go.
int ZynHashmap_detachEntry(ZynHashmap *m, ZynHashmapEntry *e) {
  if (!m || !e || e->map != m) return -1;
  // The value's bytes or object reference now belong to whoever took them.
  e->value.kind = ZYN_VALUE_EMPTY;
  e->value.u.p = nullptr;
  unlinkAndFree(m, e);
  return 0;
}

int ZynHashmap_clear(ZynHashmap *m) {
  if (!m) return -1;
  clearEntries(m);
  return 0;
}

ZynHashmapEntry *ZynHashmap_first(const ZynHashmap *m) {
  if (!m) return nullptr;
  if (m->order) return static_cast<ZynHashmapEntry *>(ZynList_firstObject(m->order));
  for (uint32_t b = 0; b < kBuckets; ++b) {
    if (m->buckets[b]) return m->buckets[b];
  }
  return nullptr;
}

// Reads e, so a loop that removes entries has to fetch the next one first. A null e starts from
// the beginning. In an unordered map a new key goes to the head of its chain, so one inserted
// during a walk may be missed.
ZynHashmapEntry *ZynHashmap_next(const ZynHashmap *m, const ZynHashmapEntry *e) {
  if (!m) return nullptr;
  if (!e) return ZynHashmap_first(m);
  if (e->map != m) return nullptr;
  if (m->order) {
    return static_cast<ZynHashmapEntry *>(ZynListNode_object(ZynList_next(m->order, e->orderNode)));
  }
  if (e->next) return e->next;
  for (uint32_t b = bucketOf(e->hash) + 1; b < kBuckets; ++b) {
    if (m->buckets[b]) return m->buckets[b];
  }
  return nullptr;
}

const void *ZynHashmapEntry_getKey(const ZynHashmapEntry *e, uint64_t *length) {
  if (!e) {
    if (length) *length = 0;
    return nullptr;
  }
  return ZynValue_getData(&e->key, length);
}

const char *ZynHashmapEntry_getKeyString(const ZynHashmapEntry *e) {
  return e ? static_cast<const char *>(ZynValue_getData(&e->key, nullptr)) : nullptr;
}

// Reads a four-byte key however it was made. Other keys give 0, which looks the same as the key 0.
int32_t ZynHashmapEntry_getIntKey(const ZynHashmapEntry *e) {
  if (!e || !zynValueIsData(e->key.kind) || e->key.length != 4) return 0;
  int32_t v;
  std::memcpy(&v, e->key.u.data, 4);
  return v;
}

void *ZynHashmapEntry_getKeyPointer(const ZynHashmapEntry *e) {
  return e && e->key.kind == ZYN_VALUE_POINTER ? e->key.u.p : nullptr;
}

void *ZynHashmapEntry_getValue(const ZynHashmapEntry *e, uint64_t *length) {
  if (!e) {
    if (length) *length = 0;
    return nullptr;
  }
  return const_cast<void *>(ZynValue_getData(&e->value, length));
}

void *ZynHashmapEntry_getObject(const ZynHashmapEntry *e) {
  return e ? ZynValue_getObject(&e->value) : nullptr;
}

// The default covers a null entry and a value of another kind, so a counter that was not set yet
// reads as the default.
int32_t ZynHashmapEntry_getInt(const ZynHashmapEntry *e, int32_t defaultValue) {
  return e && e->value.kind == ZYN_VALUE_INT ? e->value.u.i : defaultValue;
}

// The new value is complete before the old one is touched, so a failure leaves the entry as it
// was, and storing an object the entry already holds cannot drop its last reference. Length 0
// stores the pointer, retained if there is a value class; other lengths store a copy.
int ZynHashmapEntry_setValue(ZynHashmap *m, ZynHashmapEntry *e, const void *data, int32_t length) {
  if (!m || !e || e->map != m) return -1;
  ZynValue fresh{};
  if (length == 0) {
    if (m->valueClass && data) {
      if (!ZynObject_retain(const_cast<void *>(data), m->valueClass)) return -1;
      fresh.kind = ZYN_VALUE_OBJECT;
    } else {
      fresh.kind = ZYN_VALUE_POINTER;
    }
    fresh.u.p = const_cast<void *>(data);
  } else {
    fresh.kind = ZYN_VALUE_EMPTY;
    if (ZynValue_setCopy(&fresh, data, length) != 0) return -1;
  }
  // The callback still finds the old value in the entry. The first value given to a new entry does
  // not trigger it.
  if (e->value.kind != ZYN_VALUE_EMPTY && m->valueCallback) m->valueCallback(e, m->valueData);
  disposeValue(m, &e->value);
  e->value = fresh;
  return 0;
}

int ZynHashmapEntry_setInt(ZynHashmap *m, ZynHashmapEntry *e, int32_t value) {
  if (!m || !e || e->map != m) return -1;
  if (e->value.kind != ZYN_VALUE_EMPTY && m->valueCallback) m->valueCallback(e, m->valueData);
  disposeValue(m, &e->value);
  e->value.kind = ZYN_VALUE_INT;
  e->value.u.i = value;
  return 0;
}

void *ZynHashmapEntry_getUserData(const ZynHashmapEntry *e) { return e ? e->userData : nullptr; }

// The previous pointer is overwritten, not freed.
int ZynHashmapEntry_setUserData(ZynHashmapEntry *e, void *data) {
  if (!e) return -1;
  e->userData = data;
  return 0;
}

}  // extern "C"
