// Modules over the libraries installed here: one load per process, entries from the library, and
// forwarders that hand the caller's arguments and the entry's result through unchanged.
// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
// (keep this order)
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <thread>
#include <vector>

#include "zynbinder/stub_fontconfig.h"
#include "zynbinder/stub_gbm.h"
#include "zynbinder/stub_x11.h"
#include "zynbinder/stub_xcomposite.h"
#include "zynbinder/stub_xrandr.h"

#include "stub_fakes.h"

namespace {


using bindertest::installed;

// A fake of a named entry: the index must be that name's.
class Fake : public bindertest::Fake {
 public:
  // The base class gets the stub, index and fake before the name is compared. A mismatch is a
  // non-fatal failure, so the test body still runs, with whatever entry that index selects.
  Fake(ZynStub *stub, const char *name, int32_t index, void *fake)
      : bindertest::Fake(stub, index, fake) {
    EXPECT_STREQ(ZynStub_getName(stub, index), name);
  }
};

// Null covers both a library that is not installed and a getter that gave no table; the callers
// turn either one into a skip.
ZynStub *x11() {
  if (!installed("libX11.so.6")) return nullptr;
  return ZynStubX11_getGlobal();
}

TEST(Module, LoadsOnceAndResolvesFromTheOpenedLibrary) {
  ZynStub *stub = x11();
  if (!stub) GTEST_SKIP() << "no libX11 here";
  EXPECT_EQ(ZynStubX11_getGlobal(), stub);
  EXPECT_STREQ(ZynStub_getTableName(stub), "x11");
  EXPECT_EQ(ZynStub_getCount(stub), ZYN_STUB_X11_COUNT);
  void *handle = ZynStub_getHandle(stub);
  ASSERT_NE(handle, nullptr);
  const int32_t open = ZynStubX11_indexOf("XOpenDisplay");
  // The lookup goes through the stub's own handle, because XOpenDisplay written plainly in this
  // program names the forwarder, not the library's function.
  EXPECT_EQ(ZynStubX11_getEntry(open), dlsym(handle, "XOpenDisplay"));
  EXPECT_EQ(ZynStub_getEntry(stub, open), ZynStubX11_getEntry(open));
  // libX11 has no XFreeFontPaths: that entry alone stays missing.
  EXPECT_EQ(ZynStubX11_getEntry(ZynStubX11_indexOf("XFreeFontPaths")), nullptr);
  int32_t resolved = 0;
  // Each comparison adds 0 or 1, so the sum counts the resolved entries. A second name that the
  // installed libX11 lacks would make it COUNT - 2 and fail the check below.
  for (int32_t i = 0; i < ZYN_STUB_X11_COUNT; ++i) resolved += ZynStubX11_getEntry(i) != nullptr;
  EXPECT_EQ(resolved, ZYN_STUB_X11_COUNT - 1);
}

TEST(Module, ThreadsRacingForTheFirstLoadAllSeeTheOneTable) {
  if (!installed("libXcomposite.so.1")) GTEST_SKIP() << "no libXcomposite here";
  // All eight elements exist before a thread starts, so the references stay valid. Each thread
  // writes only its own element, and the joins come before the reads, so no lock is needed.
  std::vector<ZynStub *> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto &slot : seen) threads.emplace_back([&slot] { slot = ZynStubXcomposite_getGlobal(); });
  for (auto &t : threads) t.join();
  // Checked first because eight null results would also be equal to each other.
  ASSERT_NE(seen[0], nullptr);
  for (ZynStub *s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(ZynStubXcomposite_getEntry(ZynStubXcomposite_indexOf("XCompositeQueryVersion")),
            nullptr);
}

TEST(Module, GbmComesFromALibraryThatExportsItsDevice) {
  if (!installed("libgbm.so.1")) GTEST_SKIP() << "no libgbm here";
  ZynStub *stub = ZynStubGbm_getGlobal();
  ASSERT_NE(stub, nullptr);
  void *handle = ZynStub_getHandle(stub);
  EXPECT_NE(dlsym(handle, "gbm_create_device"), nullptr);
  // RTLD_NOLOAD gives a handle only if libEGL is already in the process, so the test does not load
  // it itself. Handles of one loaded library compare equal, which makes the pointer comparison
  // below meaningful.
  void *egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (egl && !dlsym(egl, "gbm_create_device")) {
    EXPECT_NE(handle, egl);  // a libEGL without it was closed again
  }
}

struct DrawCall {
  int calls = 0;
  Display *dpy;
  Drawable d;
  GC gc;
  int x1, y1, x2, y2;
} draw;
int fakeDrawLine(Display *dpy, Drawable d, GC gc, int x1, int y1, int x2, int y2) {
  // The whole record is replaced, so the old count is read and carried over: after a reset to {}
  // the first call stores 1 and the second 2.
  draw = {draw.calls + 1, dpy, d, gc, x1, y1, x2, y2};
  return 4242;
}
int lockCalls = 0;
void fakeLockDisplay(Display *) { ++lockCalls; }
int syncHandler(Display *) { return 7; }
// Takes a display and a Bool and returns a pointer to a function, as XSynchronize does. The test
// compares that pointer and does not call it.
int (*fakeSynchronize(Display *, Bool))(Display *) { return syncHandler; }

TEST(Module, ForwardersPassArgumentsAndResultsThroughOnce) {
  ZynStub *stub = x11();
  if (!stub) GTEST_SKIP() << "no libX11 here";
  // Not a real display. It may only reach fakes, which record or ignore the pointer; libX11 itself
  // would dereference it.
  auto *dpy = reinterpret_cast<Display *>(0x1234);
  {
    Fake fake(stub, "XDrawLine", ZynStubX11_indexOf("XDrawLine"),
              reinterpret_cast<void *>(fakeDrawLine));
    draw = {};
    // Seven arguments: the last one travels on the stack.
    EXPECT_EQ(XDrawLine(dpy, 99, reinterpret_cast<GC>(0x77), -1, 2, -3, 0x7fffffff), 4242);
    EXPECT_EQ(draw.calls, 1);
    EXPECT_EQ(draw.dpy, dpy);
    EXPECT_EQ(draw.d, 99u);
    EXPECT_EQ(draw.gc, reinterpret_cast<GC>(0x77));
    EXPECT_EQ(draw.x1, -1);
    EXPECT_EQ(draw.y1, 2);
    EXPECT_EQ(draw.x2, -3);
    EXPECT_EQ(draw.y2, 0x7fffffff);
    // Through a stored address it is the same call.
    int (*stored)(Display *, Drawable, GC, int, int, int, int) = XDrawLine;
    EXPECT_EQ(stored(dpy, 1, nullptr, 0, 0, 0, 5), 4242);
    EXPECT_EQ(draw.calls, 2);
    EXPECT_EQ(draw.y2, 5);
  }
  {
    Fake fake(stub, "XLockDisplay", ZynStubX11_indexOf("XLockDisplay"),
              reinterpret_cast<void *>(fakeLockDisplay));
    lockCalls = 0;
    XLockDisplay(dpy);
    EXPECT_EQ(lockCalls, 1);  // a void forwarder calls its entry exactly once
  }
  {
    Fake fake(stub, "XSynchronize", ZynStubX11_indexOf("XSynchronize"),
              reinterpret_cast<void *>(fakeSynchronize));
    EXPECT_EQ(XSynchronize(dpy, True), syncHandler);
  }
}

double gotDouble = 0;
const char *gotObject = nullptr;
FcBool fakeAddDouble(FcPattern *, const char *object, double d) {
  gotObject = object;
  gotDouble = d;
  return FcTrue;
}

TEST(Module, FloatingPointArgumentsArriveUnchanged) {
  if (!installed("libfontconfig.so.1")) GTEST_SKIP() << "no fontconfig here";
  ZynStub *stub = ZynStubFontconfig_getGlobal();
  ASSERT_NE(stub, nullptr);
  // With the fake in place the null pattern passed below is never dereferenced.
  Fake fake(stub, "FcPatternAddDouble", ZynStubFontconfig_indexOf("FcPatternAddDouble"),
            reinterpret_cast<void *>(fakeAddDouble));
  // The value lies far beyond a float's range, which ends near 3.4e38, so a forwarder that
  // narrowed the argument could not deliver it. Exact comparison is right because nothing is
  // computed on the way.
  EXPECT_EQ(FcPatternAddDouble(nullptr, FC_SIZE, -12.625e100), FcTrue);
  EXPECT_EQ(gotDouble, -12.625e100);
  EXPECT_STREQ(gotObject, FC_SIZE);
}

TEST(Module, EachThreadHasItsOwnCurrentTable) {
  EXPECT_EQ(ZynStubXrandr_getCurrent(), nullptr);
  ZynStub *mine = ZynStubXrandr_getOrCreateCurrent();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ZynStubXrandr_getOrCreateCurrent(), mine);
  EXPECT_EQ(ZynStub_getCount(mine), 20);
  EXPECT_EQ(ZynStub_getEntry(mine, 0), nullptr);  // made, not loaded
  ZynStub *theirs = nullptr;
  // Starts as a non-null table, so the null expected after the join can only have come from the
  // thread's own query.
  ZynStub *seenThere = mine;
  std::thread([&] {
    seenThere = ZynStubXrandr_getCurrent();
    theirs = ZynStubXrandr_getOrCreateCurrent();
    // The thread empties its slot before it ends; the main thread keeps the pointer in theirs and
    // releases that table at the end of the test.
    ZynStubXrandr_setCurrent(nullptr);
  }).join();
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_NE(theirs, mine);
  // The other thread's create and clear must leave this thread's slot as it was.
  EXPECT_EQ(ZynStubXrandr_getCurrent(), mine);
  EXPECT_EQ(ZynStubXrandr_setCurrent(nullptr), 0);
  EXPECT_EQ(ZynStubXrandr_getCurrent(), nullptr);
  ZynStubXrandr_release(theirs);
  ZynStubXrandr_release(mine);
}

}  // namespace
