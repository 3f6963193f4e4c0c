// The byte buffer's growth, editing and sticky failure; byte arrays over foreign memory; references
// whose release runs once; aligned blocks.
#include "zynsal/buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zynsal/mem.h"

// Impossible sizes must fail as null, not abort the sanitized run.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {
// Copies the contents by length. getData gives null for a buffer without storage, and std::string
// must not be built from null, so that case becomes an empty string.
std::string text(ZynBuffer *b) {
  int32_t n = 0;
  char *d = ZynBuffer_getData(b, &n);
  return d ? std::string(d, n) : std::string();
}
// Reaches the va_list form with formats the compilers' printf checks would flag.
int printVia(ZynBuffer *b, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = ZynBuffer_vprintf(b, format, args);
  va_end(args);
  return r;
}
}  // namespace

// Capacity is observed as length plus available, which includes the byte for the terminator. The
// spare room depends on the need: 64 bytes for small ones, then a quarter, then a sixteenth for
// large ones.
TEST(Buffer, GrowthFollowsThePreferredCapacity) {
  ZynBuffer *b = ZynBuffer_new();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ZynBuffer_available(b), 0u);
  ASSERT_EQ(ZynBuffer_append(b, "0123456789", 10), 0);
  // 10 characters and the terminator need 11, and 11 + 64 = 75.
  EXPECT_EQ(ZynBuffer_length(b) + ZynBuffer_available(b), 75u);  // need 11 + 64
  std::string big(1989, 'x');                                    // need 10 + 1989 + 1 = 2000
  ASSERT_EQ(ZynBuffer_append(b, big.data(), big.size()), 0);
  // A quarter of 2000 is 500, hence 2500.
  EXPECT_EQ(ZynBuffer_length(b) + ZynBuffer_available(b), 2500u);
  std::string huge(0x100000, 'y');
  ASSERT_EQ(ZynBuffer_append(b, huge.data(), huge.size()), 0);
  uint64_t need = 1999 + 0x100000 + 1;
  // The need is 1050576, so the sixteenth adds 65661 bytes.
  EXPECT_EQ(ZynBuffer_length(b) + ZynBuffer_available(b), need + need / 16);
  EXPECT_EQ(ZynBuffer_release(b), 0);
}

TEST(Buffer, InsertAnywhereAndRefuseBadPositions) {
  ZynBuffer *b = ZynBuffer_new();
  EXPECT_EQ(ZynBuffer_append(b, "ace", 3), 0);
  EXPECT_EQ(ZynBuffer_insert(b, 1, "b", 1), 0);
  EXPECT_EQ(ZynBuffer_insert(b, 3, "d", 1), 0);
  // Position 5 equals the length of "abcde", so this insert works as an append.
  EXPECT_EQ(ZynBuffer_insert(b, 5, "f", 1), 0);
  EXPECT_EQ(ZynBuffer_insert(b, 0, "_", 1), 0);
  EXPECT_EQ(text(b), "_abcdef");
  // The text has 7 characters. Position 7 would still be valid, 8 would leave a gap.
  EXPECT_EQ(ZynBuffer_insert(b, 8, "x", 1), -1);  // beyond the length
  EXPECT_EQ(ZynBuffer_insert(b, 0, nullptr, 1), -1);
  // A null source is accepted when there is nothing to copy.
  EXPECT_EQ(ZynBuffer_insert(b, 0, nullptr, 0), 0);
  EXPECT_EQ(text(b), "_abcdef");
  ZynBuffer_release(b);
}

// Inserting part of the buffer's own content, also across the insertion point, copies the bytes
// as they were before the call.
TEST(Buffer, InsertFromItsOwnContent) {
  // Making room moves the tail, and part of the source may lie in it. In the third case "cdef" is
  // inserted at 4: its "cd" stays in place, while its "ef" moves up by 4 and has to be read from
  // there. The result is "abcd", "cdef", "efgh".
  struct Case {
    uint64_t pos, from, count;
    const char *expect;
  } cases[] = {{0, 3, 3, "defabcdefgh"},
               {8, 0, 3, "abcdefghabc"},
               {4, 2, 4, "abcdcdefefgh"},
               {2, 0, 4, "ababcdcdefgh"}};
  for (const Case &c : cases) {
    ZynBuffer *b = ZynBuffer_new();
    ZynBuffer_append(b, "abcdefgh", 8);
    // Keep the block from moving in one run and force it to move in the other.
    for (int shrink = 0; shrink < 2; shrink++) {
      ZynBuffer_reset(b);
      ZynBuffer_append(b, "abcdefgh", 8);
      if (shrink) {
        // Takes the block away so that the next append starts without storage and sizes a new one:
        // 8 + 1 + 64 = 73.
        char *owned = ZynBuffer_take(b, nullptr);
        ZynBuffer_append(b, owned, 8);  // capacity now 73, so the insert grows in place or moves
        ZynMem_free(owned);
      }
      int32_t n;
      // Points into the buffer's own block. The insert may move that block, so d must not be used
      // afterwards; text() fetches the address again.
      char *d = ZynBuffer_getData(b, &n);
      ASSERT_EQ(ZynBuffer_insert(b, c.pos, d + c.from, c.count), 0);
      EXPECT_EQ(text(b), c.expect) << c.pos << " " << c.from << " " << c.count;
    }
    ZynBuffer_release(b);
  }
}

// A failed allocation marks the buffer, and later writes are refused until it is reset or cleared.
// A caller can thus make a run of appends and check once at the end, without getting text with a
// hole in it.
TEST(Buffer, FailedGrowthIsStickyUntilReset) {
  ZynBuffer *b = ZynBuffer_new();
  ZynBuffer_append(b, "abc", 3);
  // Overflowing sizes fail without touching the data pointer.
  EXPECT_EQ(ZynBuffer_insert(b, 0, "x", UINT64_MAX), -1);
  EXPECT_EQ(ZynBuffer_append(b, "d", 1), 0);                      // overflow alone does not stick
  // 2^60 does not overflow, so this request gets as far as the allocator. It must fail before
  // copying, as the source is far shorter than the count.
  EXPECT_EQ(ZynBuffer_insert(b, 0, "x", uint64_t{1} << 60), -1);  // no memory for this
  EXPECT_EQ(ZynBuffer_append(b, "e", 1), -1);
  EXPECT_EQ(ZynBuffer_appendString(b, "e", -1), -1);
  EXPECT_EQ(ZynBuffer_printf(b, "%d", 1), -1);
  EXPECT_EQ(text(b), "abcd");  // nothing lost
  EXPECT_EQ(ZynBuffer_reset(b), 0);
  EXPECT_EQ(ZynBuffer_append(b, "e", 1), 0);
  EXPECT_EQ(text(b), "e");
  ZynBuffer_insert(b, 0, "x", uint64_t{1} << 60);
  // Clearing lifts the failure just as a reset does, which the append after it confirms.
  EXPECT_EQ(ZynBuffer_clear(b), 0);
  EXPECT_EQ(ZynBuffer_append(b, "f", 1), 0);
  ZynBuffer_release(b);
}

// The text functions return the number of characters added, or -1. A length of -1 means up to the
// terminator, and a smaller length cuts the string: "world" with 3 adds "wor".
TEST(Buffer, StringsIntsAndFormats) {
  ZynBuffer *b = ZynBuffer_new();
  EXPECT_EQ(ZynBuffer_appendString(b, "hello", -1), 5);
  EXPECT_EQ(ZynBuffer_appendString(b, "world", 3), 3);
  EXPECT_EQ(ZynBuffer_appendString(b, "zzz", 0), 0);
  EXPECT_EQ(ZynBuffer_appendString(b, nullptr, 3), -1);
  EXPECT_EQ(ZynBuffer_appendInt(b, -42), 3);
  // The positive value of INT32_MIN does not fit int32_t, so the digits can't come from a plain
  // negation. The text has 10 digits and a sign.
  EXPECT_EQ(ZynBuffer_appendInt(b, INT32_MIN), 11);
  // Ten characters: the space, two brackets, the colon, "id" and "00ff".
  EXPECT_EQ(ZynBuffer_printf(b, " [%s:%04x]", "id", 255), 10);
  EXPECT_EQ(printVia(b, ""), 0);
  // A null format counts as having nothing to write and returns 0, whereas a null string in
  // appendString is an error.
  EXPECT_EQ(printVia(b, nullptr), 0);
  EXPECT_EQ(text(b), "hellowor-42-2147483648 [id:00ff]");
  EXPECT_EQ(ZynBuffer_equalsString(b, "hellowor-42-2147483648 [id:00ff]"), 1);
  // A matching start is not enough; the lengths must agree too.
  EXPECT_EQ(ZynBuffer_equalsString(b, "hellowor"), 0);
  ZynBuffer_reset(b);
  EXPECT_EQ(ZynBuffer_equalsString(b, ""), 1);
  // A long formatted text grows the buffer as it goes.
  std::string longArg(5000, 'q');
  // 5000 characters and the two brackets. The result has to be the full length, not what fitted
  // before growth.
  EXPECT_EQ(ZynBuffer_printf(b, "<%s>", longArg.c_str()), 5002);
  EXPECT_EQ(text(b), "<" + longArg + ">");
  ZynBuffer_release(b);
}

// These calls return the new length. Counts that reach past the end are cut to what is there:
// removing 10 from position 3 of "abcde" takes two characters and returns 3.
TEST(Buffer, RemoveDropAndTruncate) {
  struct Case {
    uint64_t pos, count;
    const char *expect;
    uint64_t result;
  } cases[] = {{1, 2, "ade", 3},   {3, 10, "abc", 3}, {0, 5, "", 0},    {0, 0, "abcde", 5},
               {5, 1, "abcde", 5}, {0, 2, "cde", 3},  {4, 1, "abcd", 4}};
  for (const Case &c : cases) {
    ZynBuffer *b = ZynBuffer_new();
    ZynBuffer_append(b, "abcde", 5);
    EXPECT_EQ(ZynBuffer_remove(b, c.pos, c.count), c.result);
    EXPECT_EQ(text(b), c.expect);
    ZynBuffer_release(b);
  }
  ZynBuffer *b = ZynBuffer_new();
  ZynBuffer_append(b, "abcdefgh", 8);
  EXPECT_EQ(ZynBuffer_dropFirst(b, 2), 6u);
  EXPECT_EQ(ZynBuffer_dropLast(b, 2), 4u);
  EXPECT_EQ(text(b), "cdef");
  // Truncating cannot lengthen the text: 10 is above the current 4, so nothing changes.
  EXPECT_EQ(ZynBuffer_truncate(b, 10), 4u);
  EXPECT_EQ(ZynBuffer_truncate(b, 2), 2u);
  EXPECT_EQ(text(b), "cd");
  // Asks for more than the two characters left. The buffer becomes empty but keeps its block,
  // unlike dropLast and truncate below, which free it when they reach 0.
  EXPECT_EQ(ZynBuffer_dropFirst(b, 5), 0u);
  EXPECT_GT(ZynBuffer_available(b), 0u);  // storage kept
  ZynBuffer_append(b, "xyz", 3);
  EXPECT_EQ(ZynBuffer_dropLast(b, 3), 0u);
  EXPECT_EQ(ZynBuffer_available(b), 0u);  // storage freed
  // Appending after the block was freed reserves a new one, so an emptied buffer stays usable.
  ZynBuffer_append(b, "xyz", 3);
  EXPECT_EQ(ZynBuffer_truncate(b, 0), 0u);
  EXPECT_EQ(ZynBuffer_available(b), 0u);
  ZynBuffer_release(b);
}

TEST(Buffer, TakeHandsOverTheBlockAndRecycleEmpties) {
  ZynBuffer *b = ZynBuffer_new();
  ZynBuffer_append(b, "abc", 3);
  // Starts at -1 so that the length written by the call can be seen.
  int32_t n = -1;
  char *d = ZynBuffer_take(b, &n);
  EXPECT_EQ(n, 3);
  // The block includes the terminator, so it can be used as a C string. The caller now owns it.
  EXPECT_STREQ(d, "abc");
  ZynMem_free(d);
  EXPECT_EQ(ZynBuffer_length(b), 0u);
  EXPECT_EQ(ZynBuffer_getData(b, &n), nullptr);
  EXPECT_EQ(n, 0);
  ZynBuffer_append(b, "again", 5);
  // With a single reference the contents are dropped, the storage is freed and the same object is
  // returned for reuse.
  EXPECT_EQ(ZynBuffer_recycle(b), b);
  EXPECT_EQ(ZynBuffer_length(b), 0u);
  EXPECT_EQ(ZynBuffer_available(b), 0u);
  ZynBuffer_retain(b);
  EXPECT_EQ(ZynBuffer_recycle(b), nullptr);  // shared
  // Two releases, for the creation and the retain: the refused recycle did not consume a
  // reference.
  ZynBuffer_release(b);
  ZynBuffer_release(b);
}

// Null is accepted throughout: writes report -1, lengths are 0 and lookups give null, so callers
// can check once at the end of a chain.
TEST(Buffer, NullBufferGivesNeutralResults) {
  // A nonzero start value shows that the length is set to 0 even without a buffer.
  int32_t n = 7;
  EXPECT_EQ(ZynBuffer_insert(nullptr, 0, "x", 1), -1);
  EXPECT_EQ(ZynBuffer_append(nullptr, "x", 1), -1);
  EXPECT_EQ(ZynBuffer_appendString(nullptr, "x", -1), -1);
  EXPECT_EQ(ZynBuffer_appendInt(nullptr, 1), -1);
  EXPECT_EQ(ZynBuffer_printf(nullptr, "x"), -1);
  EXPECT_EQ(ZynBuffer_getData(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ZynBuffer_take(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZynBuffer_length(nullptr), 0u);
  EXPECT_EQ(ZynBuffer_reset(nullptr), -1);
  EXPECT_EQ(ZynBuffer_remove(nullptr, 0, 1), 0u);
  EXPECT_EQ(ZynBuffer_truncate(nullptr, 0), 0u);
  // A missing buffer does not equal empty text, though both have length 0.
  EXPECT_EQ(ZynBuffer_equalsString(nullptr, ""), 0);
  EXPECT_EQ(ZynByteArray_length(nullptr), 0u);
  EXPECT_EQ(ZynByteArray_isEmpty(nullptr), 1);
  EXPECT_EQ(ZynByteArray_data(nullptr), nullptr);
  EXPECT_EQ(ZynByteArray_clear(nullptr), nullptr);
  EXPECT_EQ(ZynRef_get(nullptr), nullptr);
  EXPECT_EQ(ZynRef_clear(nullptr), nullptr);
  EXPECT_EQ(ZynRef_release(nullptr), 0);
}

namespace {
// Written by the callback below and read by the test. The counter keeps running across several
// arrays, so the expected values add up.
int gArrayReleases = 0;
void *gArrayContext = nullptr;
const void *gArraySeen = nullptr;
// Release callbacks commonly dispose of the bytes through the array itself.
void countArrayRelease(ZynByteArray *array, void *context) {
  gArrayReleases++;
  gArrayContext = context;
  // Reads the bytes back through the array, which shows that they stay attached until the callback
  // returns.
  gArraySeen = ZynByteArray_data(array);
}
}  // namespace

TEST(ByteArray, WrapsForeignBytesAndReleasesOnce) {
  gArrayReleases = 0;
  char bytes[] = "data";
  // The context is an address one past the bytes, so handing the callback the wrong pointer would
  // be noticed.
  ZynByteArray *a = ZynByteArray_wrap(bytes, 4, countArrayRelease, bytes + 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ZynByteArray_length(a), 4u);
  EXPECT_EQ(ZynByteArray_isEmpty(a), 0);
  EXPECT_EQ(ZynByteArray_writableData(a), bytes);
  // Clearing runs the callback first and then returns the old address. For memory that the
  // callback frees, that value is good for comparison and no more.
  EXPECT_EQ(ZynByteArray_clear(a), bytes);
  EXPECT_EQ(gArrayReleases, 1);
  EXPECT_EQ(gArrayContext, bytes + 1);
  EXPECT_EQ(gArraySeen, bytes);
  EXPECT_EQ(ZynByteArray_isEmpty(a), 1);
  EXPECT_EQ(ZynByteArray_release(a), 0);
  EXPECT_EQ(gArrayReleases, 1);  // cleared, so destroying runs nothing more

  ZynByteArray *ro = ZynByteArray_wrapFlagged("const", 5, countArrayRelease, nullptr);
  // This array wraps constant bytes, so no writable pointer is given out; reading goes through
  // ZynByteArray_data.
  EXPECT_EQ(ZynByteArray_writableData(ro), nullptr);
  EXPECT_STREQ(static_cast<const char *>(ZynByteArray_data(ro)), "const");
  // Recycling releases the wrapped bytes at once, bringing the count to 2. The later release of
  // the empty object adds nothing.
  EXPECT_EQ(ZynByteArray_recycle(ro), ro);
  EXPECT_EQ(gArrayReleases, 2);
  EXPECT_EQ(ZynByteArray_data(ro), nullptr);
  ZynByteArray_release(ro);
  EXPECT_EQ(gArrayReleases, 2);

  ZynByteArray *owned = ZynByteArray_newWithSize(64);
  ASSERT_NE(ZynByteArray_writableData(owned), nullptr);
  // Writes the whole block, so one shorter than 64 bytes would be caught by the address checks.
  memset(ZynByteArray_writableData(owned), 1, 64);
  ZynByteArray_release(owned);  // frees its block (the leak check would say otherwise)
  // Size 0 yields a valid object without bytes, not null, and it still has to be released.
  ZynByteArray *empty = ZynByteArray_newWithSize(0);
  EXPECT_EQ(ZynByteArray_isEmpty(empty), 1);
  ZynByteArray_release(empty);
  EXPECT_EQ(ZynByteArray_newWithSize(UINT64_MAX / 2), nullptr);
}

namespace {
// Atomic because the last part of the test clears from two threads. If the callback did run twice,
// a plain counter could lose an increment and hide it.
std::atomic<int> gRefReleases{0};
void *gRefSeen = nullptr;
void countRefRelease(ZynRef *ref, void *) {
  gRefReleases++;
  gRefSeen = ZynRef_get(ref);  // the pointer is still there for the callback to dispose of
}
}  // namespace

TEST(Ref, ReleaseRunsExactlyOnce) {
  gRefReleases = 0;
  int target = 0;
  ZynRef *r = ZynRef_new(&target, countRefRelease, nullptr);
  EXPECT_EQ(ZynRef_get(r), &target);
  // The first clear runs the callback and returns the pointer. A second clear, or the final
  // release, finds the pointer gone and does nothing more.
  EXPECT_EQ(ZynRef_clear(r), &target);
  EXPECT_EQ(gRefSeen, &target);
  EXPECT_EQ(ZynRef_clear(r), nullptr);
  EXPECT_EQ(gRefReleases, 1);
  ZynRef_release(r);
  EXPECT_EQ(gRefReleases, 1);

  ZynRef *destroyed = ZynRef_new(&target, countRefRelease, nullptr);
  // With two references held, the first release must not run the callback. It runs when the last
  // one goes.
  ZynRef_retain(destroyed);
  ZynRef_release(destroyed);
  EXPECT_EQ(gRefReleases, 1);
  ZynRef_release(destroyed);
  EXPECT_EQ(gRefReleases, 2);

  // Has no callback. The target is a local variable, so clearing must hand the pointer back
  // without freeing it.
  ZynRef *plain = ZynRef_newPointer(&target);
  EXPECT_EQ(ZynRef_clear(plain), &target);
  ZynRef_release(plain);

  // Two threads clearing one reference still run the callback once.
  for (int round = 0; round < 100; round++) {
    gRefReleases = 0;
    ZynRef *shared = ZynRef_new(&target, countRefRelease, nullptr);
    std::thread a([&] { ZynRef_clear(shared); }), b([&] { ZynRef_clear(shared); });
    // Both threads must be done before the count is read and the reference released, since they
    // use it without holding one of their own.
    a.join();
    b.join();
    ASSERT_EQ(gRefReleases, 1);
    ZynRef_release(shared);
  }
}

TEST(Ref, AlignedBlocks) {
  // 3, 24 and 48 are not powers of two, so rounding by a bit mask would give wrong addresses. The
  // check uses the remainder for the same reason.
  for (uint64_t alignment : {1, 3, 8, 16, 24, 48, 64, 4096}) {
    for (uint64_t size : {1, 7, 100, 5000}) {
      ZynRef *r = ZynRef_newAligned(alignment, size);
      ASSERT_NE(r, nullptr) << alignment << " " << size;
      auto *p = static_cast<unsigned char *>(ZynRef_get(r));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
      memset(p, 0xAB, size);  // the whole size is ours
      ZynRef_release(r);      // freed with the reference
    }
  }
  EXPECT_EQ(ZynRef_newAligned(16, 0), nullptr);
  // Room for the alignment is added to the size: UINT64_MAX - 4 + 16 wraps to 11, and a tiny block
  // would be handed out for a huge request.
  EXPECT_EQ(ZynRef_newAligned(16, UINT64_MAX - 4), nullptr);
}
