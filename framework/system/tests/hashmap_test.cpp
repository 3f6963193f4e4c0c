// ZynHashmap: key forms that meet, iteration orders, callbacks, and what key and value classes
// retain and release.
#include "zynsal/hashmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "containers_support.h"
#include "zyndigest/fnv1a.h"

namespace {
// Drives maps through their C interface and checks entries, counts, iteration order and object
// reference counts after each step. MapPtr releases a map at the end of its scope; the
// reference-count tests close an inner block for this and then look at the counts from outside.
// Entry pointers are borrowed from the map and are kept across later insertions, so the tests also
// depend on entries staying where they are. Callbacks receive a plain pointer to a local of the
// test and record there what they saw.
struct MapDeleter {
  void operator()(ZynHashmap *m) const { ZynHashmap_release(m); }
};
using MapPtr = std::unique_ptr<ZynHashmap, MapDeleter>;

// Meant for maps that hold only integer keys: a key such as "ab" reads as 0 here and could not be
// told from a real key 0.
std::vector<int32_t> intKeys(ZynHashmap *m) {
  std::vector<int32_t> out;
  for (ZynHashmapEntry *e = ZynHashmap_first(m); e; e = ZynHashmap_next(m, e)) {
    out.push_back(ZynHashmapEntry_getIntKey(e));
  }
  return out;
}

// The bucket the map files a 4-byte key under: the low 4 bits of its FNV-1a digest.
uint32_t bucketOfInt(int32_t k) {
  // A digest of 0 is taken as 1, which puts such a key in bucket 1; a digest ending in hex 2f goes
  // to bucket 15. The iteration test computes its expected order from this, so a change to the
  // map's hash or bucket count has to be repeated here.
  uint32_t h = ZynDigestFnv1a_hash(&k, 4);
  return (h ? h : 1) & 15;
}
}  // namespace

TEST(Hashmap, EqualKeysOfDifferentFormsMeet) {
  MapPtr m(ZynHashmap_new());
  // Starts at a value that is neither expected answer, so an insertion that failed to write it
  // would be noticed.
  int32_t created = -1;
  ZynHashmapEntry *ab = ZynHashmap_insert(m.get(), "ab", -1, &created);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(ZynHashmap_find(m.get(), "ab", 2), ab);
  // Length 2 takes only the first two bytes of "abc", so this is the key "ab" again and the
  // existing entry comes back.
  EXPECT_EQ(ZynHashmap_insert(m.get(), "abc", 2, &created), ab);
  EXPECT_EQ(created, 0);

  ZynHashmapEntry *one = ZynHashmap_insertInt(m.get(), 1, nullptr);
  // The integer 1 as a little-endian machine stores it. Integer keys are kept as their four raw
  // bytes, so both forms name one entry.
  const unsigned char bytes[4] = {1, 0, 0, 0};
  EXPECT_EQ(ZynHashmap_find(m.get(), bytes, 4), one);
  EXPECT_EQ(ZynHashmapEntry_getIntKey(one), 1);
  // Two bytes do not make an integer key, and the answer is 0. Callers that may meet mixed keys
  // have to check the key length first.
  EXPECT_EQ(ZynHashmapEntry_getIntKey(ab), 0);

  int anchor = 0;
  ZynHashmapEntry *p = ZynHashmap_insertPointer(m.get(), &anchor, nullptr);
  EXPECT_EQ(ZynHashmap_findPointer(m.get(), &anchor), p);
  EXPECT_EQ(ZynHashmapEntry_getKeyPointer(p), &anchor);
  EXPECT_EQ(ZynHashmap_find(m.get(), "", -1), nullptr);  // the empty key is not a pointer key
  EXPECT_EQ(ZynHashmap_count(m.get()), 3u);

  uint64_t n = 0;
  // The reported length leaves out the terminator, but the string comparison relies on the stored
  // key having one.
  EXPECT_STREQ(static_cast<const char *>(ZynHashmapEntry_getKey(ab, &n)), "ab");
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(ZynHashmapEntry_getKeyString(ab), "ab");
}

TEST(Hashmap, ThousandKeysAllFoundAndVisitedOnce) {
  MapPtr m(ZynHashmap_new());
  for (int i = 0; i < 1000; ++i) {
    std::string k = "key" + std::to_string(i);
    // The value is the loop number in pointer form, not an address. For key0 it is null, which the
    // later get cannot tell from a missing key, so the returned entry and the count are checked as
    // well.
    ASSERT_NE(ZynHashmap_set(m.get(), k.c_str(), reinterpret_cast<void *>(intptr_t(i))), nullptr);
  }
  EXPECT_EQ(ZynHashmap_count(m.get()), 1000u);
  for (int i = 0; i < 1000; ++i) {
    std::string k = "key" + std::to_string(i);
    EXPECT_EQ(ZynHashmap_get(m.get(), k.c_str()), reinterpret_cast<void *>(intptr_t(i))) << k;
  }
  // The set drops repeats and the counter does not. One entry seen twice and another missed would
  // still give 1000 visits, but only 999 names.
  std::set<std::string> seen;
  int visits = 0;
  for (ZynHashmapEntry *e = ZynHashmap_first(m.get()); e; e = ZynHashmap_next(m.get(), e)) {
    seen.insert(ZynHashmapEntry_getKeyString(e));
    ++visits;
  }
  EXPECT_EQ(visits, 1000);
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Hashmap, UnorderedIterationIsBucketOrderNewestFirst) {
  MapPtr m(ZynHashmap_new());
  std::vector<int32_t> keys;
  for (int32_t k = 0; k < 40; ++k) {
    ZynHashmap_insertInt(m.get(), k, nullptr);
    keys.push_back(k);
  }
  std::vector<int32_t> expected;
  // Buckets are walked from 0 to 15, and inside each the keys run from 39 down to 0, because a new
  // entry goes to the head of its bucket. With 40 keys in 16 buckets at least one bucket holds
  // three or more, so the order inside a bucket is really put to the test.
  for (uint32_t b = 0; b < 16; ++b) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      if (bucketOfInt(*it) == b) expected.push_back(*it);
    }
  }
  EXPECT_EQ(intKeys(m.get()), expected);
}

TEST(Hashmap, OrderedIterationFollowsInsertionAlsoAfterRemovals) {
  MapPtr m(ZynHashmap_new());
  ZynHashmap_insertInt(m.get(), 50, nullptr);  // present before ordering is switched on
  ASSERT_EQ(ZynHashmap_setOrdered(m.get()), 0);
  for (int32_t k : {7, 3, 9, 1, 5}) ZynHashmap_insertInt(m.get(), k, nullptr);
  // 9 sits in the middle of the order, so its neighbours 3 and 1 have to be joined for the walk to
  // reach 5.
  ZynHashmap_removeInt(m.get(), 9);
  EXPECT_EQ(intKeys(m.get()), (std::vector<int32_t>{50, 7, 3, 1, 5}));

  MapPtr p(ZynHashmap_new());
  ASSERT_EQ(ZynHashmap_setOrderedPrepend(p.get()), 0);
  // Each new key goes to the front, so 7, 3, 9 reads back as 9, 3, 7.
  for (int32_t k : {7, 3, 9}) ZynHashmap_insertInt(p.get(), k, nullptr);
  EXPECT_EQ(intKeys(p.get()), (std::vector<int32_t>{9, 3, 7}));
  EXPECT_EQ(ZynHashmap_setOrdered(p.get()), 0);  // already ordered: no change
  EXPECT_EQ(intKeys(p.get()), (std::vector<int32_t>{9, 3, 7}));
}

TEST(Hashmap, AddKeepsDuplicatesNewestFirst) {
  MapPtr m(ZynHashmap_new());
  ZynHashmapEntry *first = ZynHashmap_insertInt(m.get(), 4, nullptr);
  int32_t created = -1;
  EXPECT_EQ(ZynHashmap_insertInt(m.get(), 4, &created), first);
  EXPECT_EQ(created, 0);
  // A second entry is made although the key is present, yet created reads 0 afterwards. The flag
  // therefore tells whether the key was new, not whether an entry was made.
  ZynHashmapEntry *second = ZynHashmap_addInt(m.get(), 4, &created);
  EXPECT_NE(second, first);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(ZynHashmap_findInt(m.get(), 4), second);
  EXPECT_EQ(ZynHashmap_count(m.get()), 2u);
  // Taking out the newer entry uncovers the older one, which had stayed in the map behind it.
  ZynHashmap_removeEntry(m.get(), second);
  EXPECT_EQ(ZynHashmap_findInt(m.get(), 4), first);
}

TEST(Hashmap, RemoveRunsTheCallbackOnceDetachNever) {
  MapPtr m(ZynHashmap_new());
  int calls = 0;
  ZynHashmap_setRemoveCallback(
      m.get(), [](ZynHashmapEntry *, void *data) { ++*static_cast<int *>(data); }, &calls);
  ZynHashmapEntry *a = ZynHashmap_insert(m.get(), "a", -1, nullptr);
  ZynHashmapEntry *b = ZynHashmap_insert(m.get(), "b", -1, nullptr);
  ZynHashmapEntry_setValue(m.get(), b, "payload", -1);
  ZynHashmap_insert(m.get(), "c", -1, nullptr);
  ZynHashmap_removeEntry(m.get(), a);
  EXPECT_EQ(calls, 1);
  // Detaching c leaves the map without it but runs no callback, so the counter stays at 1.
  ZynHashmap_detachEntry(m.get(), ZynHashmap_find(m.get(), "c", -1));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ZynHashmap_take(m.get(), "missing"), nullptr);
  // Only b is left by now, since a was removed and c detached, so clearing adds one call: 1 + 1 =
  // 2.
  ZynHashmap_clear(m.get());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ZynHashmap_isEmpty(m.get()));
}

// An entry handed to a map it does not belong to is refused, and both maps stay whole.
TEST(Hashmap, EntriesOfAnotherMapAreRefused) {
  MapPtr a(ZynHashmap_new()), b(ZynHashmap_new());
  ZynHashmapEntry *ea = ZynHashmap_insert(a.get(), "shared", -1, nullptr);
  ZynHashmapEntry_setValue(a.get(), ea, "mine", -1);
  ZynHashmap_insert(b.get(), "shared", -1, nullptr);
  ZynHashmap_insert(b.get(), "other", -1, nullptr);
  // Map b has its own entry under the same key. A map that went by key alone would change that one
  // instead, which is why the counts and a's value are checked after the refusals.
  EXPECT_EQ(ZynHashmap_removeEntry(b.get(), ea), -1);
  EXPECT_EQ(ZynHashmap_detachEntry(b.get(), ea), -1);
  EXPECT_EQ(ZynHashmapEntry_setValue(b.get(), ea, "theirs", -1), -1);
  EXPECT_EQ(ZynHashmapEntry_setInt(b.get(), ea, 5), -1);
  // A walk continued from a foreign entry ends at once instead of crossing into the other map.
  EXPECT_EQ(ZynHashmap_next(b.get(), ea), nullptr);
  EXPECT_EQ(ZynHashmap_count(a.get()), 1u);
  EXPECT_EQ(ZynHashmap_count(b.get()), 2u);
  EXPECT_EQ(ZynHashmap_find(a.get(), "shared", -1), ea);
  EXPECT_STREQ(static_cast<const char *>(ZynHashmapEntry_getValue(ea, nullptr)), "mine");
  EXPECT_NE(ZynHashmap_find(b.get(), "shared", -1), nullptr);
  EXPECT_EQ(ZynHashmap_removeEntry(a.get(), ea), 0);
  EXPECT_TRUE(ZynHashmap_isEmpty(a.get()));
}

TEST(Hashmap, ValuesCopyBytesAndCallBackBeforeReplacement) {
  MapPtr m(ZynHashmap_new());
  std::vector<std::string> replaced;
  ZynHashmap_setValueCallback(
      m.get(),
      [](ZynHashmapEntry *e, void *data) {
        uint64_t len = 0;
        // The entry still holds the old value at this point, so its bytes can be copied out before
        // they are replaced.
        const char *old = static_cast<const char *>(ZynHashmapEntry_getValue(e, &len));
        static_cast<std::vector<std::string> *>(data)->push_back(std::string(old, len));
      },
      &replaced);
  char text[] = "first";
  ZynHashmapEntry *e = ZynHashmap_insert(m.get(), "k", -1, nullptr);
  // A first value replaces nothing and calls nothing back: after the next set the list holds one
  // item, not two.
  ASSERT_EQ(ZynHashmapEntry_setValue(m.get(), e, text, -1), 0);
  // Changes the caller's buffer after the call; a map that had kept the pointer would now show
  // "Xirst".
  text[0] = 'X';
  uint64_t n = 0;
  EXPECT_STREQ(static_cast<const char *>(ZynHashmapEntry_getValue(e, &n)), "first");
  EXPECT_EQ(n, 5u);
  // Length 3 stores just "sec", so the check below compares three bytes and the reported length
  // instead of a whole string.
  ZynHashmapEntry_setValue(m.get(), e, "second", 3);
  EXPECT_EQ(replaced, (std::vector<std::string>{"first"}));
  EXPECT_EQ(std::memcmp(ZynHashmapEntry_getValue(e, &n), "sec", 3), 0);
  EXPECT_EQ(n, 3u);
  // An integer goes through the same replacement step, so the callback sees "sec". It is then
  // stored as a four-byte value, readable both as a number and as raw bytes, but not as an object.
  ZynHashmapEntry_setInt(m.get(), e, 42);
  EXPECT_EQ(replaced, (std::vector<std::string>{"first", "sec"}));
  EXPECT_EQ(ZynHashmapEntry_getInt(e, -1), 42);
  EXPECT_EQ(*static_cast<int32_t *>(ZynHashmapEntry_getValue(e, &n)), 42);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(ZynHashmapEntry_getObject(e), nullptr);
  ZynHashmap_setPointerInt(m.get(), &n, 5);
  EXPECT_EQ(ZynHashmapEntry_getInt(ZynHashmap_findPointer(m.get(), &n), 0), 5);
}

TEST(Hashmap, ValueClassRetainsAndReleases) {
  // The test keeps this one reference to the end, so each count below is 1 plus what the map and
  // its callers hold.
  void *thing = zyntest::newThing();
  {
    MapPtr m(ZynHashmap_new());
    ASSERT_EQ(ZynHashmap_setValueClass(m.get(), zyntest::thingClass()), 0);
    ZynHashmapEntry *e = ZynHashmap_set(m.get(), "t", thing);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ZynObject_refCount(thing), 2);
    // The object comes back with a reference of its own, which the caller has to release;
    // otherwise the count would not return to 1 at the end.
    void *got = ZynHashmapEntry_getObject(e);
    EXPECT_EQ(got, thing);
    ZynObject_releaseAny(got);
    // A refused object leaves no entry behind.
    void *other = ZynObject_new(zyntest::otherClass(), 0);
    EXPECT_EQ(ZynHashmap_set(m.get(), "o", other), nullptr);
    EXPECT_FALSE(ZynHashmap_contains(m.get(), "o", -1));
    ZynObject_releaseAny(other);
    EXPECT_EQ(ZynHashmap_setValueClass(m.get(), nullptr), -1);  // not while it has entries
    ZynHashmap_set(m.get(), "t", thing);  // same object again: still one reference held
    EXPECT_EQ(ZynObject_refCount(thing), 2);
  }
  EXPECT_EQ(ZynObject_refCount(thing), 1);
  ZynObject_releaseAny(thing);
}

TEST(Hashmap, KeyClassRetainsObjectKeys) {
  void *thing = zyntest::newThing();
  {
    MapPtr m(ZynHashmap_new());
    ZynHashmap_setKeyClass(m.get(), zyntest::thingClass());
    // With a key class set, the pointer is taken as an object and retained, so the map keeps its
    // key alive.
    ZynHashmapEntry *e = ZynHashmap_insertPointer(m.get(), thing, nullptr);
    EXPECT_EQ(ZynObject_refCount(thing), 2);
    EXPECT_EQ(ZynHashmap_findPointer(m.get(), thing), e);
    EXPECT_EQ(ZynHashmapEntry_getKeyPointer(e), nullptr);  // an object key, not a plain pointer
    // The key string of an object key is the object's own address, not a copy of its bytes.
    EXPECT_EQ(ZynHashmapEntry_getKeyString(e), static_cast<const char *>(thing));
    // An object of another class is refused as a key.
    void *other = ZynObject_new(zyntest::otherClass(), 0);
    EXPECT_EQ(ZynHashmap_insertPointer(m.get(), other, nullptr), nullptr);
    EXPECT_EQ(ZynObject_refCount(other), 1);
    EXPECT_EQ(ZynHashmap_count(m.get()), 1u);
    ZynObject_releaseAny(other);
  }
  EXPECT_EQ(ZynObject_refCount(thing), 1);
  ZynObject_releaseAny(thing);
}

TEST(Hashmap, DestroyCallbackRunsAfterEntriesAreGone) {
  struct Seen {
    // With two entries in the map, 99 can only mean that the destroy callback never ran.
    uint32_t countAtDestroy = 99;
    int removes = 0;
  } seen;
  // Held as a raw pointer because the release is itself a step of the test, with its effects read
  // afterwards.
  ZynHashmap *m = ZynHashmap_new();
  ZynHashmap_setRemoveCallback(
      m, [](ZynHashmapEntry *, void *d) { ++static_cast<Seen *>(d)->removes; }, &seen);
  ZynHashmap_setDestroyCallback(
      m,
      [](ZynHashmap *map, void *d) {
        static_cast<Seen *>(d)->countAtDestroy = ZynHashmap_count(map);
      },
      &seen);
  ZynHashmap_insert(m, "x", -1, nullptr);
  ZynHashmap_insert(m, "y", -1, nullptr);
  // The remove callback runs for x and y first; the destroy callback then gets a map that can
  // still be asked for its count, which is 0.
  ZynHashmap_release(m);
  EXPECT_EQ(seen.removes, 2);
  EXPECT_EQ(seen.countAtDestroy, 0u);
  EXPECT_EQ(ZynHashmap_insert(nullptr, "x", -1, nullptr), nullptr);
  EXPECT_EQ(ZynHashmap_lock(nullptr), -1);
}

TEST(Hashmap, LargeMapsKeepFindingTheNewestEntryThroughChurn) {
  // Enough keys for the lookup index, with duplicates, removals and re-insertions: every lookup
  // must agree with a walk of the entries in iteration order.
  MapPtr m(ZynHashmap_new());
  // Indexed by key: the entry a lookup must return, or null when the key has none left.
  std::vector<ZynHashmapEntry *> newest(600, nullptr);
  for (int32_t round = 0; round < 3; ++round) {
    for (int32_t k = 0; k < 600; ++k) {
      // A third of the keys gets an extra entry in each round, present or not; the others are
      // inserted only when missing. Key 4 is inserted in round 0, added again in round 2 and never
      // removed, so it ends with two entries.
      if ((k + round) % 3 == 0) {
        newest[k] = ZynHashmap_addInt(m.get(), k, nullptr);
      } else if (!newest[k]) {
        newest[k] = ZynHashmap_insertInt(m.get(), k, nullptr);
      }
    }
    // Steps by seven from the round number, so each round hits other keys. Key 16 is inserted in
    // round 0 and added again in round 2; removing the newer entry then makes the lookup fall back
    // to the first.
    for (int32_t k = round; k < 600; k += 7) {
      if (!newest[k]) continue;
      ZynHashmap_removeEntry(m.get(), newest[k]);
      newest[k] = ZynHashmap_findInt(m.get(), k);  // an older entry of the key, if any
    }
  }
  int pointerKeys[300];
  for (int &p : pointerKeys) ZynHashmap_insertPointer(m.get(), &p, nullptr);
  for (int32_t k = 0; k < 600; ++k) {
    ZynHashmapEntry *first = nullptr;
    for (ZynHashmapEntry *e = ZynHashmap_first(m.get()); e; e = ZynHashmap_next(m.get(), e)) {
      uint64_t n = 0;
      ZynHashmapEntry_getKey(e, &n);
      // The length check keeps pointer keys out, which are eight bytes long on 64-bit platforms.
      if (n == 4 && ZynHashmapEntry_getIntKey(e) == k) {
        first = e;
        break;
      }
    }
    EXPECT_EQ(ZynHashmap_findInt(m.get(), k), first) << k;
    EXPECT_EQ(ZynHashmap_findInt(m.get(), k), newest[k]) << k;
  }
  for (int &p : pointerKeys) EXPECT_NE(ZynHashmap_findPointer(m.get(), &p), nullptr);
  for (int i = 0; i < 300; i += 2) ZynHashmap_removePointer(m.get(), &pointerKeys[i]);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(ZynHashmap_findPointer(m.get(), &pointerKeys[i]) != nullptr, i % 2 == 1) << i;
  }
  ZynHashmap_clear(m.get());
  EXPECT_EQ(ZynHashmap_findInt(m.get(), 5), nullptr);
  // A cleared map has to work like a new one: the old key 5 is no longer found, and a fresh
  // insertion of it is.
  ZynHashmap_insertInt(m.get(), 5, nullptr);
  EXPECT_NE(ZynHashmap_findInt(m.get(), 5), nullptr);
}
