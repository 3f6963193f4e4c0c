// Bitmaps over a recording custom storage: how often each callback runs and what it sees, the
// state kept on every failure, the messages, views, and the attributes.
#include "lumora/bitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "lumora/memory.h"
#include "lumora/metadata.h"
#include "lumora_internal.h"
#include "lumora_support.h"

namespace {

using lumoratest::LogCapture;
using lumoratest::logLine;
using lumoratest::pointerText;

// Drives bitmaps through a fake storage that lives on the test's stack. A Recorder is handed to
// newCustom as user data, recInit installs the four callbacks, and rec finds the same Recorder
// again inside them, so a test can set a failure switch, call the bitmap and compare counters,
// geometry and captured log lines. The Recorder has to outlive its bitmap because the release runs
// recDestroy on it; hence it is declared first and the bitmap is released before the test ends.
// Bitmaps from newObject cover the behaviour without storage.
constexpr const char *kTag = "lumora::bitmap";

// The storage's private data: counts every callback and can be told to fail each.
struct Recorder {
  int locks = 0, unlocks = 0, resizes = 0, destroys = 0;
  // The lock count at each unlock callback, which shows whether the callback runs before the count
  // drops.
  std::vector<uint32_t> unlockSawCount;
  bool failLock = false, failUnlock = false, failResize = false, failDestroy = false;
  uint8_t pixels[64 * 64 * 4] = {};
  int32_t lockWidth = 0;   // a lock that sets it reports a refreshed width
  int32_t resizeMode = 0;  // a resize that sets it changes the colour mode
};

Recorder *rec(LumoraBitmap *b) { return static_cast<Recorder *>(LumoraBitmap_getUserData(b)); }

int recLock(LumoraBitmap *b, LumoraBitmapGeometry *g) {
  Recorder *r = rec(b);
  r->locks++;
  if (r->failLock) return -1;
  g->buffer = r->pixels;
  // 256 bytes are more than the 160 that a row of 40 pixels needs, so an offset computed from the
  // width instead of the pitch would show up in the view test.
  g->pitch = 64 * 4;
  if (r->lockWidth) g->width = r->lockWidth;
  return 0;
}

int recUnlock(LumoraBitmap *b) {
  Recorder *r = rec(b);
  r->unlocks++;
  r->unlockSawCount.push_back(b->lockCount);
  return r->failUnlock ? -1 : 0;
}

// Leaves width and height alone on success, so the size that the tests read back is the one the
// bitmap had already put into g.
int recResize(LumoraBitmap *b, LumoraBitmapGeometry *g) {
  Recorder *r = rec(b);
  r->resizes++;
  if (r->failResize) return -1;
  if (r->resizeMode) g->colorMode = r->resizeMode;
  return 0;
}

int recDestroy(LumoraBitmap *b) {
  Recorder *r = rec(b);
  r->destroys++;
  return r->failDestroy ? -1 : 0;
}

int recInit(LumoraBitmap *, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
  LumoraBitmapOps_setLock(ops, recLock);
  LumoraBitmapOps_setUnlock(ops, recUnlock);
  LumoraBitmapOps_setResize(ops, recResize);
  LumoraBitmapOps_setDestroy(ops, recDestroy);
  g->width = 40;
  g->height = 30;
  return 0;
}

TEST(Bitmap, FreshObjectDefaults) {
  LumoraBitmap *b = LumoraBitmap_newObject();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 0);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 0);
  EXPECT_EQ(LumoraBitmap_getColorMode(b), 1);
  EXPECT_EQ(LumoraBitmap_getBytesPerPixel(b), 4);
  EXPECT_EQ(LumoraBitmap_getBitsPerPixel(b), 32);
  EXPECT_EQ(b->composeMode, 2);
  EXPECT_EQ(LumoraBitmap_getBackground(b), 0u);
  EXPECT_EQ(LumoraBitmap_getForeground(b), 0xffffffffu);
  EXPECT_EQ(LumoraBitmap_hasNoStorage(b), 1);
  EXPECT_EQ(LumoraBitmap_isInstance(b), 1);
  EXPECT_EQ(LumoraBitmap_release(b), 0);

  // Null bitmaps answer with the neutral values.
  EXPECT_EQ(LumoraBitmap_lock(nullptr), -1);
  EXPECT_EQ(LumoraBitmap_unlock(nullptr), -1);
  EXPECT_EQ(LumoraBitmap_resize(nullptr, 1, 1), -1);
  EXPECT_EQ(LumoraBitmap_getColorMode(nullptr), 1);
  EXPECT_EQ(LumoraBitmap_getBytesPerPixel(nullptr), 0);
  EXPECT_EQ(LumoraBitmap_getComposeMode(nullptr), 1);
  EXPECT_EQ(LumoraBitmap_hasNoStorage(nullptr), 1);
  EXPECT_EQ(LumoraBitmap_pushView(nullptr, 0, 0, 1, 1), -1);
  EXPECT_EQ(LumoraBitmap_popView(nullptr), -1);
  EXPECT_EQ(LumoraBitmap_getBuffer(nullptr), nullptr);
}

TEST(Bitmap, OpsTableFlagsAndNullTable) {
  EXPECT_EQ(LumoraBitmapOps_getFlags(nullptr), 1u);
  EXPECT_EQ(LumoraBitmapOps_hasNoStorage(nullptr), 1);
  EXPECT_EQ(LumoraBitmapOps_setLock(nullptr, recLock), -1);
  EXPECT_EQ(LumoraBitmapOps_getLock(nullptr), nullptr);
  LumoraBitmapOps ops = {};
  // In these rows storage counts as present when bit 1 is clear and bit 2 or 4 is set: 6 has
  // storage, 7 has none because of bit 1, and 8 has none because 2 and 4 are both missing.
  const struct {
    uint32_t flags;
    int noStorage;
  } rows[] = {{6, 0}, {2, 0}, {4, 0}, {0, 1}, {1, 1}, {7, 1}, {8, 1}};
  for (const auto &r : rows) {
    LumoraBitmapOps_setFlags(&ops, r.flags);
    EXPECT_EQ(LumoraBitmapOps_hasNoStorage(&ops), r.noStorage) << r.flags;
  }
}

// Locks and unlocks are not symmetric: the lock callback runs for the first lock alone, the unlock
// callback for both unlocks, seeing the counts 2 and then 1. A third unlock finds the count at 0,
// so it fails with a warning and without the callback.
TEST(Bitmap, LockAndUnlockCountTheirCallbacks) {
  Recorder r;
  LumoraBitmap *b = LumoraBitmap_newCustom(recInit, &r);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 40);
  EXPECT_EQ(LumoraBitmap_hasNoStorage(b), 0);
  LogCapture log;
  EXPECT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(r.locks, 1);
  EXPECT_EQ(LumoraBitmap_getRawBuffer(b), r.pixels);
  EXPECT_EQ(LumoraBitmap_getPitch(b), 256);
  EXPECT_EQ(LumoraBitmap_unlock(b), 0);
  EXPECT_EQ(LumoraBitmap_unlock(b), 0);
  EXPECT_EQ(r.unlocks, 2);
  EXPECT_EQ(r.unlockSawCount, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(LumoraBitmap_unlock(b), -1);
  EXPECT_EQ(r.unlocks, 2);
  EXPECT_EQ(log.count(logLine(
                'W', kTag, "trying to unlock bitmap " + pointerText(b) + " which is not locked")),
            1);
  LumoraBitmap_release(b);
  EXPECT_EQ(r.destroys, 1);
}

TEST(Bitmap, FailingCallbacksKeepTheState) {
  Recorder r;
  LumoraBitmap *b = LumoraBitmap_newCustom(recInit, &r);
  ASSERT_NE(b, nullptr);
  LogCapture log;

  r.failLock = true;
  EXPECT_EQ(LumoraBitmap_lock(b), -1);
  EXPECT_EQ(LumoraBitmap_isLocked(b), 0);
  EXPECT_EQ(log.count(logLine('W', kTag, "lockfn(" + pointerText(b) + ") failed")), 1);
  EXPECT_EQ(LumoraBitmap_unlock(b), -1);  // still unlocked, so the unlock warns
  EXPECT_EQ(log.count("which is not locked"), 1);
  r.failLock = false;

  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  // A failing unlock callback leaves the count at 1, so the bitmap is still locked. The resize
  // below is refused for that reason, before its callback runs, and another unlock with the switch
  // off has to clear the count.
  r.failUnlock = true;
  EXPECT_EQ(LumoraBitmap_unlock(b), -1);
  EXPECT_EQ(b->lockCount, 1u);
  EXPECT_EQ(log.count(logLine('W', kTag, "unlockfn(" + pointerText(b) + ") failed")), 1);
  r.failUnlock = false;
  EXPECT_EQ(LumoraBitmap_resize(b, 5, 5), -1);
  EXPECT_EQ(log.count(logLine('W', kTag, "trying to resize locked bitmap")), 1);
  EXPECT_EQ(r.resizes, 0);
  EXPECT_EQ(LumoraBitmap_unlock(b), 0);

  r.failResize = true;
  EXPECT_EQ(LumoraBitmap_resize(b, 5, 6), -1);
  EXPECT_EQ(r.resizes, 1);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 40);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 30);
  r.failResize = false;
  // The callback changes the mode in g, and the bytes per pixel have to follow from 4 to 3.
  r.resizeMode = LUMORA_MODE_RGB;
  EXPECT_EQ(LumoraBitmap_resize(b, 5, -6), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 5);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 0);  // negative sizes coming back are clamped
  EXPECT_EQ(LumoraBitmap_getColorMode(b), LUMORA_MODE_RGB);
  EXPECT_EQ(LumoraBitmap_getBytesPerPixel(b), 3);

  // The first lock may refresh the geometry (a photo that changed size); nested ones do not.
  r.lockWidth = 17;
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 17);
  LumoraBitmap_unlock(b);

  // A failing destroy callback is logged, but it runs once and is not tried again.
  r.failDestroy = true;
  LumoraBitmap_release(b);
  EXPECT_EQ(r.destroys, 1);
  EXPECT_EQ(log.count(logLine('E', kTag, "unexpected error in bitmap destructor")), 1);
}

// Pitch and buffer come from the lock callback, so they mean nothing before a lock. The plain and
// the raw getter both log, hence two messages of each kind.
TEST(Bitmap, UnlockedPitchAndBufferAreRefused) {
  Recorder r;
  LumoraBitmap *b = LumoraBitmap_newCustom(recInit, &r);
  LogCapture log;
  EXPECT_EQ(LumoraBitmap_getPitch(b), 0);
  EXPECT_EQ(LumoraBitmap_getRawPitch(b), 0);
  EXPECT_EQ(LumoraBitmap_getBuffer(b), nullptr);
  EXPECT_EQ(LumoraBitmap_getRawBuffer(b), nullptr);
  EXPECT_EQ(log.count(logLine('E', kTag, "can't get pitch on unlocked bitmap")), 2);
  EXPECT_EQ(log.count(logLine('E', kTag, "can't get buffer on unlocked bitmap")), 2);
  LumoraBitmap_release(b);
}

TEST(Bitmap, ResizeWithoutCallback) {
  // Storage-less: the size is recorded.
  LumoraBitmap *bare = LumoraBitmap_newObject();
  EXPECT_EQ(LumoraBitmap_resize(bare, -5, 10), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(bare), 0);
  EXPECT_EQ(LumoraBitmap_getHeight(bare), 10);
  // Above the pixel limit: refused before anything changes.
  EXPECT_EQ(LumoraBitmap_resize(bare, 16385, 16384), -1);
  EXPECT_EQ(LumoraBitmap_getHeight(bare), 10);
  // 16384 x 16384 is 268435456 pixels and still accepted, while the refused 16385 x 16384 has
  // 268451840.
  EXPECT_EQ(LumoraBitmap_resize(bare, 16384, 16384), 0);
  LumoraBitmap_release(bare);

  // With storage but no resize callback: refused, the geometry stays.
  Recorder r;
  LumoraBitmap *b = LumoraBitmap_newCustom(
      [](LumoraBitmap *, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
        LumoraBitmapOps_setDestroy(ops, recDestroy);
        g->width = 3;
        return 0;
      },
      &r);
  ASSERT_NE(b, nullptr);
  // Recording a new size that the storage did not take part in would make the geometry disagree
  // with the pixels.
  EXPECT_EQ(LumoraBitmap_resize(b, 9, 9), -1);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 3);
  LumoraBitmap_release(b);
}

TEST(Bitmap, DestroyLeavesUserDataAloneAndFailedInitRunsNoCallback) {
  Recorder r;
  LumoraBitmap *b = LumoraBitmap_newCustom(recInit, &r);
  ASSERT_NE(b, nullptr);
  LumoraBitmap_release(b);
  EXPECT_EQ(r.destroys, 1);
  EXPECT_EQ(r.locks + r.unlocks + r.resizes, 0);
  r.pixels[0] = 7;  // still ours: the bitmap did not free it

  Recorder failing;
  LumoraBitmap *none = LumoraBitmap_newCustom(
      [](LumoraBitmap *bm, LumoraBitmapOps *ops, LumoraBitmapGeometry *g) {
        // recInit has installed recDestroy before this init reports failure, so the zero counters
        // below show that callbacks already set are not run for a bitmap whose init failed.
        recInit(bm, ops, g);
        return -1;
      },
      &failing);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(failing.destroys + failing.locks + failing.unlocks + failing.resizes, 0);
  EXPECT_EQ(LumoraBitmap_newCustom(nullptr, &failing), nullptr);
}

TEST(Bitmap, ViewsOnlyNarrow) {
  Recorder r;
  LumoraBitmap *b = LumoraBitmap_newCustom(recInit, &r);
  // recInit gives 40 x 30; a square size lets both axes share the same numbers below.
  ASSERT_EQ(LumoraBitmap_resize(b, 40, 40), 0);
  ASSERT_EQ(LumoraBitmap_pushView(b, 10, 10, 50, 50), 0);
  // Offsets count from the view underneath: 10 + 5 = 15. The right edge stays at the first view's
  // 10 + 50 = 60, so 45 of the 100 columns remain.
  ASSERT_EQ(LumoraBitmap_pushView(b, 5, 5, 100, 100), 0);
  const LumoraIntRect *top = lumora::detail::topView(b);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->x, 15);
  EXPECT_EQ(top->y, 15);
  EXPECT_EQ(top->width, 45);
  EXPECT_EQ(top->height, 45);
  // The bitmap's bounds apply when the view is read.
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 25);
  // The stored view reaches to 60 but the bitmap ends at 40, which leaves 40 - 15 = 25.
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(b), 25);
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  // 15 rows of 256 bytes plus 15 pixels of 4 bytes put the view 3900 bytes into the storage.
  EXPECT_EQ(LumoraBitmap_getBuffer(b), r.pixels + 15 * 256 + 15 * 4);
  EXPECT_EQ(LumoraBitmap_getPixelData(b), LumoraBitmap_getBuffer(b));
  EXPECT_EQ(LumoraBitmap_getRawBuffer(b), r.pixels);
  LumoraBitmap_unlock(b);

  // A wider push over a view keeps it; a push at negative offsets is cut at the view's origin.
  ASSERT_EQ(LumoraBitmap_pushView(b, -5, -5, 1000, 1000), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 25);
  // This asks for columns -5 to 4 of the view; the cut at 0 leaves 5 of them, and 8 rows starting
  // at -5 leave 3.
  ASSERT_EQ(LumoraBitmap_pushView(b, -5, -5, 10, 8), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 5);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(b), 3);
  EXPECT_EQ(LumoraBitmap_popView(b), 0);
  EXPECT_EQ(LumoraBitmap_popView(b), 0);

  // An empty view: visible size 0 and the buffer at the origin.
  ASSERT_EQ(LumoraBitmap_pushView(b, 3, 3, 0, 5), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(b), 0);
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_getBuffer(b), r.pixels);
  LumoraBitmap_unlock(b);
  // Everything pushed on an empty view is empty.
  ASSERT_EQ(LumoraBitmap_pushView(b, 0, 0, 5, 5), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 0);

  EXPECT_EQ(LumoraBitmap_clearViews(b), 0);
  // Popping with no view left is an error, not a silent success.
  EXPECT_EQ(LumoraBitmap_popView(b), -1);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 40);
  // A first view that lies partly outside the bitmap is cut only when read.
  ASSERT_EQ(LumoraBitmap_pushView(b, -10, 30, 20, 20), 0);
  EXPECT_EQ(lumora::detail::topView(b)->x, -10);
  // Columns -10 to 9 meet the bitmap in 0 to 9 and rows 30 to 49 in 30 to 39, hence 10 by 10. The
  // buffer then starts at column 0 of row 30, 7680 bytes in.
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(b), 10);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(b), 10);
  ASSERT_EQ(LumoraBitmap_lock(b), 0);
  EXPECT_EQ(LumoraBitmap_getBuffer(b), r.pixels + 30 * 256);
  LumoraBitmap_unlock(b);
  LumoraBitmap_release(b);
}

TEST(Bitmap, Attributes) {
  LumoraBitmap *b = LumoraBitmap_newObject();
  EXPECT_EQ(LumoraBitmap_setComposeMode(b, 5), 0);
  // 0 is accepted but changes nothing, so the 5 set before is read back.
  EXPECT_EQ(LumoraBitmap_setComposeMode(b, 0), 0);
  EXPECT_EQ(LumoraBitmap_getComposeMode(b), 5);
  EXPECT_EQ(LumoraBitmap_setForeground(b, 0x11223344u), 0);
  EXPECT_EQ(LumoraBitmap_getForeground(b), 0x11223344u);
  EXPECT_EQ(LumoraBitmap_setBackground(nullptr, 1), -1);
  EXPECT_EQ(LumoraBitmap_setOrientation(b, 6), 0);
  EXPECT_EQ(LumoraBitmap_getOrientation(b), 6);
  int data = 0, other = 0;
  EXPECT_EQ(LumoraBitmap_setUserData(b, &data), nullptr);
  // The setter hands back the previous pointer, which lets a caller restore or free it, since the
  // bitmap does not.
  EXPECT_EQ(LumoraBitmap_setUserData(b, &other), &data);
  EXPECT_EQ(LumoraBitmap_getPalette(b), nullptr);

  // Metadata and XMP records are retained while attached; other objects are refused.
  LumoraMetadata *md = LumoraMetadata_new();
  EXPECT_EQ(LumoraBitmap_setMetadata(b, md), 0);
  EXPECT_EQ(ZynObject_refCount(md), 2);
  EXPECT_EQ(LumoraBitmap_getMetadata(b), md);
  LumoraBitmapXmp *xmp = LumoraBitmapXmp_new();
  // The cast gets an object of another class past the compiler; the setter has to notice at run
  // time and keep the record already attached.
  EXPECT_EQ(LumoraBitmap_setMetadata(b, reinterpret_cast<LumoraMetadata *>(xmp)), -1);
  EXPECT_EQ(LumoraBitmap_getMetadata(b), md);
  EXPECT_EQ(LumoraBitmap_setXmp(b, xmp), 0);
  // Null detaches the metadata and drops the bitmap's reference to it, while the XMP record stays
  // attached.
  EXPECT_EQ(LumoraBitmap_setMetadata(b, nullptr), 0);
  EXPECT_EQ(ZynObject_refCount(md), 1);
  EXPECT_EQ(ZynObject_refCount(xmp), 2);
  LumoraBitmap_release(b);  // drops the XMP record's reference
  EXPECT_EQ(ZynObject_refCount(xmp), 1);
  LumoraMetadata_release(md);
  LumoraBitmapXmp_release(xmp);
}

}  // namespace
