// The bridges between bitmaps and foreign pixels (photo blocks, captured frames, Tk photos), and
// the photo format's native paths: the metadata a codec gives, reads whose source lies outside
// the image, and grey rows converted into photos in bands and chunks.
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lumora/draw.h"
#include "lumora/format.h"
#include "lumora/load.h"
#include "lumora/lumoratcl.h"
#include "lumora/lumoratk.h"
#include "lumora/memory.h"
#include "lumora/metadata.h"
#include "lumora/pixels.h"
#include "lumora/stubs.h"
#include "zynmedia/media.h"
#include "zynmedia/stream.h"

namespace {

// ---- Without Tk ----

TEST(PhotoBlock, RuleGivesModesByOffsetsAndPixelSize) {
  // Channel offsets and pixel size as Tk gives them in a photo block, with the colour mode
  // expected; 0 means that no mode fits.
  struct Case {
    int r, g, b, a, size;
    int32_t mode;
  };
  // What counts is how the offsets lie to each other as well as the pixel size: 1, 2, 3 is still
  // rgb in three bytes, but in four bytes with alpha at 0 it has no mode. An alpha offset of -1 in
  // four bytes still gives rgba, while reversed colours, 2, 1, 0, give none.
  const Case cases[] = {
      {0, 1, 2, 3, 4, LUMORA_MODE_RGBA},
      {0, 1, 2, -1, 4, LUMORA_MODE_RGBA},
      {0, 1, 2, 0, 3, LUMORA_MODE_RGB},
      {0, 0, 0, 0, 1, LUMORA_MODE_GRAY},
      {2, 1, 0, 3, 4, 0},
      {1, 2, 3, 0, 4, 0},
      {1, 2, 3, 0, 3, LUMORA_MODE_RGB},
      {0, 0, 0, 0, 4, 0},
      {0, 1, 2, 3, 5, 0},
      {0, 1, 1, 0, 3, 0},
  };
  uint8_t pixels[64] = {};
  for (const Case &c : cases) {
    // Two by two pixels with tightly packed rows. The largest case needs 2 * 2 * 5 = 20 bytes,
    // well inside the 64.
    Tk_PhotoImageBlock block{pixels, 2, 2, 2 * c.size, c.size, {c.r, c.g, c.b, c.a}};
    EXPECT_EQ(LumoraTk_photoBlockMode(&block), c.mode)
        << c.r << " " << c.g << " " << c.b << " size " << c.size;
    LumoraBitmap *bitmap = LumoraTk_bitmapFromPhotoBlock(&block);
    // A bitmap comes back exactly when the block has a mode, so a caller may take null as the sign
    // of an unusable layout.
    EXPECT_EQ(bitmap != nullptr, c.mode != 0);
    if (bitmap) {
      EXPECT_EQ(LumoraBitmap_getColorMode(bitmap), c.mode);
    }
    // Also reached with null, for the layouts that gave no bitmap.
    LumoraBitmap_release(bitmap);
  }
  EXPECT_EQ(LumoraTk_photoBlockMode(nullptr), 0);
}

TEST(PhotoBlock, RgbaBitmapDrawsIntoTheBlockMemory) {
  // Three by two pixels of four bytes: 24 bytes in rows of 12, the pitch given to the block.
  std::vector<uint8_t> pixels(3 * 2 * 4, 0);
  Tk_PhotoImageBlock block{pixels.data(), 3, 2, 12, 4, {0, 1, 2, 3}};
  LumoraBitmap *bitmap = LumoraTk_bitmapFromPhotoBlock(&block);
  ASSERT_NE(bitmap, nullptr);
  const uint8_t red[4] = {255, 0, 0, 255};
  EXPECT_EQ(LumoraBitmap_fill(bitmap, red), 0);
  LumoraBitmap_release(bitmap);
  // Looked at after the bitmap is gone: the fill must have reached the caller's own memory, which
  // therefore has to outlive the bitmap.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i], 255);
    EXPECT_EQ(pixels[i + 1], 0);
    EXPECT_EQ(pixels[i + 3], 255);
  }
}

// Returns a frame with one reference, which the caller must release.
ZynMediaFrame *frameOf(int32_t format, int32_t w, int32_t h) {
  ZynMediaFrame *frame = ZynMediaFrame_new();
  EXPECT_EQ(ZynMediaFrame_setFormat(frame, w, h, format), 0);
  return frame;
}

TEST(MediaFrameBitmap, LocksOntoTheFramePixelsInItsMode) {
  const struct {
    int32_t format, mode;
  } cases[] = {{ZYN_MEDIA_FRAME_RGB, LUMORA_MODE_RGB},
               {ZYN_MEDIA_FRAME_RGBA, LUMORA_MODE_RGBA},
               {ZYN_MEDIA_FRAME_BGRA, LUMORA_MODE_BGRA}};
  for (const auto &c : cases) {
    ZynMediaFrame *frame = frameOf(c.format, 5, 3);
    LumoraBitmap *bitmap = LumoraTcl_bitmapFromMediaFrame(frame);
    // From here on the bitmap's reference alone keeps the frame alive. The raw pointer is still
    // used below, but must not be touched once the bitmap is released.
    ZynMediaFrame_release(frame);  // the bitmap keeps it
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(LumoraBitmap_getVisibleWidth(bitmap), 5);
    // The mode, buffer and pitch are read between lock and unlock, while the width above is known
    // without a lock. Equal addresses show that the pixels are the frame's own and not a copy.
    ASSERT_EQ(LumoraBitmap_lock(bitmap), 0);
    EXPECT_EQ(LumoraBitmap_getColorMode(bitmap), c.mode);
    EXPECT_EQ(LumoraBitmap_getBuffer(bitmap), ZynMediaFrame_getData(frame));
    EXPECT_EQ(LumoraBitmap_getPitch(bitmap), ZynMediaFrame_getPitch(frame));
    LumoraBitmap_unlock(bitmap);
    LumoraBitmap_release(bitmap);
  }
  EXPECT_EQ(LumoraTcl_bitmapFromMediaFrame(nullptr), nullptr);
}

TEST(MediaFrameBitmap, RefusesOtherSizesAndLayoutsWithoutMode) {
  ZynMediaFrame *frame = frameOf(ZYN_MEDIA_FRAME_RGB, 4, 2);
  LumoraBitmap *bitmap = LumoraTcl_bitmapFromMediaFrame(frame);
  // The size belongs to the frame. Asking for the same size, or for one with a zero or negative
  // side, succeeds and changes nothing; a different positive size is refused, even a smaller one
  // such as 1 x 1.
  const struct {
    int32_t w, h, rc;
  } sizes[] = {{4, 2, 0}, {0, 0, 0}, {4, 0, 0}, {-1, 2, 0}, {5, 2, -1}, {4, 3, -1}, {1, 1, -1}};
  for (const auto &s : sizes) {
    EXPECT_EQ(LumoraBitmap_resize(bitmap, s.w, s.h), s.rc) << s.w << " x " << s.h;
    EXPECT_EQ(LumoraBitmap_getVisibleWidth(bitmap), 4);
    EXPECT_EQ(LumoraBitmap_getVisibleHeight(bitmap), 2);
  }
  LumoraBitmap_release(bitmap);
  // Packed YUV has no colour mode: nothing may read its bytes as pixels.
  ZynMediaFrame_setFormat(frame, 4, 2, ZYN_MEDIA_FRAME_YUYV);
  // The bitmap itself is still made for such a frame; the refusal comes at the lock. The test has
  // kept its own reference to the frame so that it can be given a new format and used again.
  bitmap = LumoraTcl_bitmapFromMediaFrame(frame);
  EXPECT_NE(LumoraBitmap_lock(bitmap), 0);
  LumoraBitmap_release(bitmap);
  ZynMediaFrame_release(frame);
}

// ---- With Tk ----

// A codec of the tests' own whose images carry a comment and a delay: "TKMETA" then one byte
// choosing the kind of delay (i integer, r real) and whether the comment is too long (L).
int metaProbe(ZynStream *stream) {
  char head[6];
  if (ZynStream_readFully(stream, head, 6) != 6) return 0;
  // The reader expects the whole header again: it takes eight bytes from the start and finds its
  // two choices at positions 6 and 7.
  ZynStream_unread(stream, head, 6);
  return std::memcmp(head, "TKMETA", 6) == 0;
}

int metaRead(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  char head[8];
  if (ZynStream_readFully(stream, head, 8) != 8) return -1;
  // The size is reported before the resize and before the early return below, so a caller whose
  // bitmap has no storage still learns it.
  LumoraDecoderState_setSize(state, 2, 1);
  if (LumoraBitmap_resize(bitmap, 2, 1) != 0) return -1;
  if (LumoraBitmap_hasNoStorage(bitmap)) return 0;
  LumoraMetadata *m = LumoraMetadata_new();
  // 524289 is 512 * 1024 + 1, one byte more than 512 KiB. The read test expects a comment of that
  // length to be left out, and the short one to arrive as "ccccc".
  const std::string comment(head[7] == 'L' ? 524289 : 5, 'c');
  LumoraMetadata_setString(m, "GIF.comment", comment.data(), int64_t(comment.size()));
  if (head[6] == 'i') LumoraMetadata_setInt(m, "GIF.delayTime", 7);
  if (head[6] == 'r') LumoraMetadata_setReal(m, "GIF.delayTime", 2.5);
  LumoraBitmap_setMetadata(bitmap, m);
  // The reader gives up its own reference once the metadata has been handed to the bitmap.
  LumoraMetadata_release(m);
  return 0;
}

// One interpreter serves the whole suite, since starting Tk is slow and needs a display. Photos,
// images and variables made by one test are therefore still there for the next, unless the test
// deletes them.
class TkBridges : public ::testing::Test {
 protected:
  // Stays null when there is no display or Tk does not start, and SetUp then skips the test. A Tcl
  // interpreter belongs to the thread that made it, so tests that use other threads make
  // interpreters of their own there.
  static Tcl_Interp *interp;

  static void SetUpTestSuite() {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    // The last argument, 0, keeps a value that the environment already has. Both must be set
    // before Tcl_Init and Tk_Init, which look there for their script libraries.
    setenv("TCL_LIBRARY", LUMORA_TEST_TCL_LIBRARY, 0);
    setenv("TK_LIBRARY", LUMORA_TEST_TK_LIBRARY, 0);
    LumoraFormat *meta = LumoraFormatsDB_add("tkmeta");
    LumoraFormat_setProbe(meta, metaProbe);
    LumoraFormat_setReader(meta, metaRead);
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    // The order matters: the package comes last because its Tk part can only be set up in an
    // interpreter that has Tk already. The first failure stops the chain and leaves its message in
    // the interpreter.
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK ||
        LumoraTcl_interpInit(interp) != TCL_OK) {
      std::fprintf(stderr, "no Tk: %s\n", Tcl_GetStringResult(interp));
      Tcl_DeleteInterp(interp);
      interp = nullptr;
    }
  }

  void SetUp() override {
    if (!interp) GTEST_SKIP() << "no X display";
  }

  // Errors get a prefix, so comparing with a plain result also proves success.
  std::string eval(const std::string &script) {
    const int rc = Tcl_Eval(interp, script.c_str());
    return (rc == TCL_OK ? "" : "error: ") + std::string(Tcl_GetStringResult(interp));
  }

  // Looked up anew at each use, because a handle is of no use once its photo is deleted, and
  // several tests delete and remake photos under one name.
  Tk_PhotoHandle photo(const char *name) { return Tk_FindPhoto(interp, name); }
};
Tcl_Interp *TkBridges::interp = nullptr;

TEST_F(TkBridges, ReadFillsTheMetadataDictionaryFromTheCodec) {
  // Each data string is the eight bytes that the reader wants. "TKMETAnL" has no delay and a
  // comment that is too long, so its dictionary is empty; "TKMETAiL" loses the comment but keeps
  // the delay.
  const struct {
    const char *data, *metadata;
  } cases[] = {{"TKMETAi.", "comment ccccc {delay time} 7"},
               {"TKMETAr.", "comment ccccc {delay time} 2.5"},
               {"TKMETAnL", ""},
               {"TKMETAiL", "{delay time} 7"}};
  for (const auto &c : cases) {
    EXPECT_EQ(eval(std::string("set p [image create photo -format lumora -data ") + c.data +
                   "]; list [image width $p] [$p cget -metadata]"),
              std::string("2 {") + c.metadata + "}")
        << c.data;
  }
}

TEST_F(TkBridges, ReadWithTheSourceOutsideTheImageChangesNothing) {
  ASSERT_EQ(eval("image create photo outside -width 3 -height 3; outside put blue -to 0 0 3 3"),
            "");
  Tcl_Obj *data = Tcl_NewStringObj("TKMETAi.", -1);
  Tcl_IncrRefCount(data);
  // The image is 2 x 1, so column 2 and row 1 are the first ones outside it, (5, 5) is far outside
  // and -1 lies before it. Each read must report success and still leave the photo blue in both
  // corners.
  const int cases[][2] = {{2, 0}, {0, 1}, {5, 5}, {-1, 0}};
  for (const auto &src : cases) {
    EXPECT_EQ(LumoraTk_photoRead(interp, nullptr, data, nullptr, photo("outside"), 0, 0, 2, 1,
                                 src[0], src[1], nullptr),
              TCL_OK);
  }
  Tcl_DecrRefCount(data);
  EXPECT_EQ(eval("list [image width outside] [outside get 0 0] [outside get 2 2]"),
            "3 {0 0 255} {0 0 255}");
}

TEST_F(TkBridges, GreyRowsOfAnyWidthReachThePhoto) {
  // Widths about 2^16 pixels, where rows of rgba pass 256 KiB.
  for (int32_t w : {4000, 65535, 65536, 65537, 100000}) {
    // Sixteen rgba rows of 4000 pixels take 256000 bytes and fit into 256 KiB, seventeen do not.
    // Forty rows therefore need several bands, and rows 15 and 16, checked below, lie on the two
    // sides of that edge. For the wide images two rows are enough.
    const int32_t h = w == 4000 ? 40 : 2;
    // Values repeat every 251 pixels, which does not divide 2^16, so a chunk that started over
    // would show. In row 0, pixel 65536 is 175 (65536 % 251 is 25, times 7), while pixel 0 is 0.
    std::vector<uint8_t> grey(size_t(w) * h);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) grey[size_t(y) * w + x] = uint8_t((x * 7 + y * 13) % 251);
    LumoraBitmap *bitmap = LumoraBitmap_newFromBuffer(LUMORA_MODE_GRAY, w, h, w, grey.data());
    ASSERT_EQ(eval("image create photo wide"), "wide");
    // The photo gets its size beforehand, so that the whole bitmap lands in it.
    ASSERT_EQ(Tk_PhotoSetSize(interp, photo("wide"), w, h), TCL_OK);
    ASSERT_EQ(LumoraTk_putBitmapToPhoto(interp, bitmap, photo("wide"), 0, 0, w, h, 0, 0), 0);
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo("wide"), &block);
    // One list of edges serves all sizes; rows and columns that the current image lacks are
    // skipped. At 4000 wide that leaves columns 0, 1 and 3999, and in the wide images rows 0 and
    // 1.
    for (int32_t y : {0, 15, 16, h - 1}) {
      if (y >= h) continue;
      for (int32_t x : {0, 1, 65535, 65536, 65537, w - 1}) {
        if (x >= w) continue;
        // Tk keeps photos as four bytes a pixel, red first and alpha last. Grey must be repeated
        // in the colour bytes and alpha must be opaque.
        const uint8_t *p = block.pixelPtr + int64_t(y) * block.pitch + int64_t(x) * 4;
        const uint8_t v = grey[size_t(y) * w + x];
        EXPECT_EQ(p[0], v) << w << " wide at " << x << "," << y;
        EXPECT_EQ(p[2], v);
        EXPECT_EQ(p[3], 255);
      }
    }
    // Deleted in each round, so the next width starts from an empty photo.
    eval("image delete wide");
    LumoraBitmap_release(bitmap);
  }
}

TEST_F(TkBridges, PutClipsToTheBitmapAndThePhotoAndRefusesWhatCannotLock) {
  // 2 x 2: blue, blue / green, green.
  std::vector<uint8_t> rgb = {0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0};
  LumoraBitmap *bitmap = LumoraBitmap_newFromBuffer(LUMORA_MODE_RGB, 2, 2, 6, rgb.data());
  // Traced for two cases: with the target at (-1, -1), source pixel (1, 1), green, falls on (0,
  // 0); with the target at (3, 3), source pixel (0, 0), blue, is the one that fits. A source
  // column of 2 or -1 starts outside the bitmap, and nothing is drawn.
  const struct {
    int destX, destY, width, height, srcX, srcY;
    const char *pixels;  // (0, 0), (1, 1), (2, 2), (3, 3) of a fixed 4 x 4 red photo
  } cases[] = {
      // 3 x 3 asked from (1, 1): only the one pixel there exists.
      {2, 2, 3, 3, 1, 1, "{255 0 0} {255 0 0} {0 255 0} {255 0 0}"},
      // Left of and above the photo: what lands inside stays.
      {-1, -1, 2, 2, 0, 0, "{0 255 0} {255 0 0} {255 0 0} {255 0 0}"},
      // Beyond the fixed size: clipped.
      {3, 3, 2, 2, 0, 0, "{255 0 0} {255 0 0} {255 0 0} {0 0 255}"},
      {0, 0, 2, 2, 2, 0, "{255 0 0} {255 0 0} {255 0 0} {255 0 0}"},
      {0, 0, 2, 2, -1, 0, "{255 0 0} {255 0 0} {255 0 0} {255 0 0}"},
      // Ends of the int range: nothing overflows, nothing lands.
      {INT32_MIN, 0, 2, 2, 0, 0, "{255 0 0} {255 0 0} {255 0 0} {255 0 0}"},
      {INT32_MAX, INT32_MAX, 2, 2, 0, 0, "{255 0 0} {255 0 0} {255 0 0} {255 0 0}"},
      {-1, -1, INT32_MAX, INT32_MAX, INT32_MIN, 0, "{255 0 0} {255 0 0} {255 0 0} {255 0 0}"},
  };
  for (const auto &c : cases) {
    // A new photo each time keeps one case's pixels out of the next. Red occurs nowhere in the
    // source, so a red pixel is one that was not written.
    ASSERT_EQ(eval("image create photo target -width 4 -height 4; target put red -to 0 0 4 4"), "");
    // Drawing nothing still counts as success and gives 0; the value 1 is what a bitmap that
    // refuses its lock gives, as tested below.
    EXPECT_EQ(LumoraTk_putBitmapToPhoto(interp, bitmap, photo("target"), c.destX, c.destY, c.width,
                                        c.height, c.srcX, c.srcY),
              0);
    // The width is asked for as well, to show that a put beyond the edge did not enlarge the
    // photo.
    EXPECT_EQ(eval("list [image width target] [target get 0 0] [target get 1 1] [target get 2 2] "
                   "[target get 3 3]"),
              std::string("4 ") + c.pixels)
        << c.destX << "," << c.destY << " from " << c.srcX << "," << c.srcY;
    eval("image delete target");
  }
  LumoraBitmap_release(bitmap);
  // A YUYV frame gives a bitmap whose lock fails, which the put has to report instead of drawing.
  ZynMediaFrame *frame = frameOf(ZYN_MEDIA_FRAME_YUYV, 2, 2);
  bitmap = LumoraTcl_bitmapFromMediaFrame(frame);
  eval("image create photo target");
  EXPECT_EQ(LumoraTk_putBitmapToPhoto(interp, bitmap, photo("target"), 0, 0, 2, 2, 0, 0), 1);
  LumoraBitmap_release(bitmap);
  ZynMediaFrame_release(frame);
  eval("image delete target");
}

TEST_F(TkBridges, PhotoBitmapFindsThePhotoAtEveryLockOnItsOwnThread) {
  ASSERT_EQ(eval("image create photo found -width 2 -height 2"), "found");
  LumoraBitmap *bitmap = LumoraTk_bitmapFromPhotoName(interp, "found");
  ASSERT_NE(bitmap, nullptr);
  int other = 0;
  // Joined at once, so the two threads never use the bitmap at the same time and the result can be
  // read without further care. The lock must fail there, as the photo belongs to the thread of its
  // interpreter.
  std::thread([&] { other = LumoraBitmap_lock(bitmap); }).join();
  EXPECT_NE(other, 0);
  ASSERT_EQ(LumoraBitmap_lock(bitmap), 0);
  const uint8_t green[4] = {0, 255, 0, 255};
  LumoraBitmap_fill(bitmap, green);
  LumoraBitmap_unlock(bitmap);
  // The bitmap drew into the photo itself: the script sees the fill once the lock is given back.
  EXPECT_EQ(eval("found get 1 1"), "0 255 0");
  // Gone, then back under the same name at another size: the name is what counts.
  eval("image delete found");
  // The bitmap outlives its photo, but has no pixels to offer while no photo bears the name.
  EXPECT_NE(LumoraBitmap_lock(bitmap), 0);
  eval("image create photo found -width 5 -height 1");
  ASSERT_EQ(LumoraBitmap_lock(bitmap), 0);
  // The size is that of the photo found by the latest lock, no longer the 2 x 2 from when the
  // bitmap was made.
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(bitmap), 5);
  LumoraBitmap_unlock(bitmap);
  LumoraBitmap_release(bitmap);
  // An unknown name is refused when the bitmap is made, with Tk's style of message left in the
  // interpreter.
  EXPECT_EQ(LumoraTk_bitmapFromPhotoName(interp, "nosuch"), nullptr);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "photo \"nosuch\" doesn't exist");
  eval("image delete found");
}

TEST_F(TkBridges, TkPartNeedsThePackageInTheInterpreter) {
  // Has neither the package nor Tk, so the first refusal is about the package. Once that is there,
  // the missing Tk is refused with the same value, 1, but without a message.
  Tcl_Interp *bare = Tcl_CreateInterp();
  EXPECT_EQ(LumoraTk_init(bare), 1);
  EXPECT_STREQ(Tcl_GetStringResult(bare),
               "package 'lumora' needed before loading Lumora Tk extensions");
  EXPECT_EQ(LumoraTk_register(bare), 1);
  // With the package but without Tk: no Tk part, and no message left behind.
  ASSERT_EQ(LumoraTcl_interpInit(bare), TCL_OK);
  EXPECT_EQ(LumoraTk_init(bare), 1);
  EXPECT_STREQ(Tcl_GetStringResult(bare), "");
  Tcl_DeleteInterp(bare);
  // The suite's interpreter has both and was set up long ago, so asking again has to succeed.
  EXPECT_EQ(LumoraTk_init(interp), 0);
}

// An interpreter whose images share its photos, and one holding a bitmap over a photo, are freed
// when deleted; the bitmap is refused its pixels afterwards.
TEST_F(TkBridges, InterpretersWithPhotoBitmapsAreFreed) {
  // Both rounds make an image that shares the photo; the second also holds a bitmap on the photo's
  // name across the deletion.
  for (const bool handle : {true, false}) {
    Tcl_Interp *other = Tcl_CreateInterp();
    ASSERT_TRUE(Tcl_Init(other) == TCL_OK && Tk_Init(other) == TCL_OK &&
                LumoraTcl_interpInit(other) == TCL_OK)
        << Tcl_GetStringResult(other);
    ASSERT_EQ(Tcl_Eval(other,
                       "wm withdraw .; image create photo ph -width 2 -height 2; "
                       "lumora create img -tkphoto ph"),
              TCL_OK)
        << Tcl_GetStringResult(other);
    LumoraBitmap *bitmap = handle ? nullptr : LumoraTk_bitmapFromPhotoName(other, "ph");
    bool freed = false;
    // Tcl puts off freeing an interpreter while something still preserves it, and this callback
    // runs when it is really torn down. The flag being set right after Tcl_DeleteInterp shows that
    // neither the image nor the bitmap held the interpreter back.
    Tcl_CallWhenDeleted(
        other, [](void *flag, Tcl_Interp *) { *static_cast<bool *>(flag) = true; }, &freed);
    Tcl_DeleteInterp(other);
    EXPECT_TRUE(freed) << (handle ? "-tkphoto image" : "bitmap of a photo name");
    if (bitmap) {
      // With the interpreter gone the lock must fail rather than follow a stale pointer, and the
      // release that follows must not need the interpreter.
      EXPECT_NE(LumoraBitmap_lock(bitmap), 0);
      LumoraBitmap_release(bitmap);
    }
  }
}

// A shared image detached on a thread whose interpreter and thread then end: attached here it is
// refused its pixels, and letting it go touches nothing of the interpreter that is gone.
TEST_F(TkBridges, SharedImageOutlivesTheThreadThatMadeIt) {
  std::string name;
  // The name is written on the thread and read after the join, so no lock is needed. It stays
  // empty if any step of the set-up failed, which the assertion below catches.
  std::thread([&] {
    Tcl_Interp *other = Tcl_CreateInterp();
    if (Tcl_Init(other) == TCL_OK && Tk_Init(other) == TCL_OK &&
        LumoraTcl_interpInit(other) == TCL_OK &&
        Tcl_Eval(other,
                 "wm withdraw .; image create photo ph -width 2 -height 2; "
                 "lumora create img -tkphoto ph; lumora detach img") == TCL_OK) {
      name = Tcl_GetStringResult(other);
    }
    Tcl_DeleteInterp(other);
    // Comes after the interpreter's deletion and before the thread ends: it gives up the data that
    // Tcl and Tk keep for this thread, which the detached image must survive.
    Tcl_FinalizeThread();
  }).join();
  ASSERT_FALSE(name.empty());
  // The image still knows its width of 2, but reading the pixels fails: the 1 is the code that
  // catch returns for an error.
  EXPECT_EQ(eval("set img [lumora attach " + name +
                 "]; list [lumora width $img] [catch {lumora get $img} m] $m"),
            "2 1 {error reading pixel buffer}");
  EXPECT_EQ(eval("lumora delete $img"), "");
}

// An interpreter with Tk and the package on a thread of its own: its photos read through the
// formats too (Tk keeps formats per thread), and a second interpreter there registers nothing
// twice. Returns what the thread's script gave.
std::string onOwnThread(const std::string &script) {
  std::string out;
  std::thread([&] {
    Tcl_Interp *first = Tcl_CreateInterp();
    Tcl_Interp *second = Tcl_CreateInterp();
    // Both interpreters are set up before either runs the script, so the second set-up happens
    // while the first one's formats are in place. If one fails, its message is returned and no
    // script runs.
    for (Tcl_Interp *i : {first, second}) {
      if (Tcl_Init(i) != TCL_OK || Tk_Init(i) != TCL_OK || LumoraTcl_interpInit(i) != TCL_OK) {
        out = std::string("set-up: ") + Tcl_GetStringResult(i);
      }
    }
    if (out.empty()) {
      for (Tcl_Interp *i : {first, second}) {
        const int rc = Tcl_Eval(i, script.c_str());
        // Each result ends in a semicolon, so a script giving "3 2" yields "3 2;3 2;" when it
        // worked in both interpreters.
        out += (rc == TCL_OK ? "" : "error: ") + std::string(Tcl_GetStringResult(i)) + ";";
      }
    }
    // Both interpreters must be gone before the thread's Tcl data is finalized.
    Tcl_DeleteInterp(second);
    Tcl_DeleteInterp(first);
    Tcl_FinalizeThread();
  }).join();
  return out;
}

TEST_F(TkBridges, FormatsServeEveryTkThread) {
  // The bytes are kept in a global variable for the C++ side below. A WebP file starts with "RIFF"
  // and a four-byte size, so the characters 8 to 11 are its "WEBP" tag.
  ASSERT_EQ(eval("lumora create w; w resize 3 2; set ::webp [w save -format webp]; "
                 "lumora delete w; string range $::webp 8 11"),
            "WEBP");
  Tcl_Obj *webp = Tcl_GetVar2Ex(interp, "webp", nullptr, 0);
  Tcl_Size n = 0;
  const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, webp, &n);
  // Tcl objects must not be shared between threads, and raw image bytes may hold zeros that would
  // end the script early. So the image travels as hex text, high half first: the letter W, byte
  // 0x57, becomes "57".
  const std::string hex = [&] {
    std::string h;
    for (Tcl_Size k = 0; k < n; k++)
      h += "0123456789abcdef"[bytes[k] >> 4], h += "0123456789abcdef"[bytes[k] & 15];
    return h;
  }();
  // No -format is given, so Tk has to find the right one by trying the formats registered on that
  // thread.
  EXPECT_EQ(onOwnThread("wm withdraw .; set p [image create photo -data [binary decode hex " + hex +
                        "]]; list [image width $p] [image height $p]"),
            "3 2;3 2;");
}

// A back end whose one stream always has the same frame ready.
ZynMediaFrame *gFrame = nullptr;
// Gives the stream a reference of its own; the one in gFrame stays with the test, which releases
// it at the end.
ZynMediaFrame *grabFrame(ZynMediaStream *) { return ZynMediaFrame_retain(gFrame); }
int succeed(ZynMediaStream *) { return 0; }
int attach(ZynMediaBackend *, ZynMedia *, ZynMediaOps *) { return 0; }

TEST_F(TkBridges, TableResolvesImagesMediaStreamsAndPhotos) {
  ASSERT_EQ(LumoraStubs_init(interp), 0);
  const LumoraStubs *table = LumoraStubs_get(interp);
  ZynMediaBackend *backend = ZynMediaBackend_new();
  ZynMediaBackend_setAttachCallback(backend, attach);
  ZynMedia *media = ZynMedia_newWithBackend(backend);
  ZynMediaDevice *device = ZynMediaDevice_new(media, 1);
  ZynMediaStream *stream = ZynMediaStream_new(device);
  // The callbacks must be in place before the first request goes out.
  ZynMediaStreamOps *ops = ZynMediaStream_getOps(stream);
  ops->request = succeed;
  ops->grab = grabFrame;
  gFrame = frameOf(ZYN_MEDIA_FRAME_RGBA, 6, 4);
  // The package finds streams by name in this handle table, so adding "cam" here makes the
  // hand-made stream visible to scripts and to the function table.
  QornUtilsHandleType *streams =
      QornUtilsPackage_getHandleType(QornUtils_getPackage(interp, "lumora::media"), "mediastream");
  ASSERT_STREQ(QornUtilsHandleType_addHandle(streams, "cam", stream), "cam");
  ASSERT_EQ(eval("image create photo pic -width 3 -height 2; lumora create img; img resize 1 1"),
            "");
  // Resolves a name as a client of the table would and lets the bitmap go again. The three sources
  // differ in size, so the answer also tells which of them was found.
  auto sizeOf = [&](const char *name) {
    Tcl_Obj *word = Tcl_NewStringObj(name, -1);
    Tcl_IncrRefCount(word);
    LumoraBitmap *b = table->getBitmapFromObj(interp, word);
    Tcl_DecrRefCount(word);
    std::string size = b ? std::to_string(table->getVisibleWidth(b)) + "x" +
                               std::to_string(table->getVisibleHeight(b))
                         : "none";
    if (b) table->release(b);
    return size;
  };
  // No frame yet: the stream stands for nothing.
  EXPECT_EQ(sizeOf("cam"), "none");
  // A request alone brings nothing; the poll fetches the frame through the grab callback and
  // returns 1 when it has one.
  ASSERT_EQ(ZynMediaStream_requestFrame(stream), 0);
  ASSERT_EQ(ZynMediaStream_poll(stream), 1);
  EXPECT_EQ(sizeOf("cam"), "6x4");
  EXPECT_EQ(sizeOf("pic"), "3x2");
  EXPECT_EQ(sizeOf("img"), "1x1");
  EXPECT_EQ(sizeOf("nothing"), "none");
  EXPECT_EQ(eval("lumora width cam"), "6");
  // Taken out of the handle table first, so that the name no longer leads to a stream that has
  // been released.
  ZynMediaStream_release(
      static_cast<ZynMediaStream *>(QornUtilsHandleType_takeHandle(streams, "cam")));
  eval("image delete pic; lumora delete img");
  ZynMediaFrame_release(gFrame);
  // The parts go in the reverse order of their making, after the stream that was built on the
  // device.
  ZynMediaDevice_release(device);
  ZynMedia_release(media);
  ZynMediaBackend_release(backend);
}

// ::lumora::media fetch into photos: they take the frame's size and pixels, in the right colours
// for every layout.
TEST_F(TkBridges, MediaFetchCopiesFramesIntoPhotos) {
  ZynMediaBackend *backend = ZynMediaBackend_new();
  ZynMediaBackend_setAttachCallback(backend, attach);
  ZynMedia *media = ZynMedia_newWithBackend(backend);
  ZynMediaDevice *device = ZynMediaDevice_new(media, 3);
  QornUtilsHandleType *streams =
      QornUtilsPackage_getHandleType(QornUtils_getPackage(interp, "lumora::media"), "mediastream");
  // The pixel is given in memory order, which is why blue comes first for BGRA; all three stand
  // for the same colour, 200 100 50. For RGB just three bytes are copied, so its fourth is unused.
  const struct {
    int32_t format;
    uint8_t pixel[4];
  } cases[] = {{ZYN_MEDIA_FRAME_RGB, {200, 100, 50, 0}},
               {ZYN_MEDIA_FRAME_RGBA, {200, 100, 50, 255}},
               {ZYN_MEDIA_FRAME_BGRA, {50, 100, 200, 255}}};
  for (const auto &c : cases) {
    ZynMediaStream *stream = ZynMediaStream_new(device);
    ZynMediaStreamOps *ops = ZynMediaStream_getOps(stream);
    ops->request = succeed;
    ops->grab = grabFrame;
    gFrame = frameOf(c.format, 16, 8);
    const int32_t size = c.format == ZYN_MEDIA_FRAME_RGB ? 3 : 4;
    for (int32_t i = 0; i < 16 * 8; i++) {
      std::memcpy(ZynMediaFrame_getData(gFrame) + i * size, c.pixel, size_t(size));
    }
    ASSERT_STREQ(QornUtilsHandleType_addHandle(streams, "cam", stream), "cam");
    // The frame has to be in the stream before a fetch can copy it, so the request and a
    // successful refresh come first.
    ASSERT_EQ(eval("::lumora::media request cam; ::lumora::media refresh cam"), "1");
    // A photo without a size of its own grows to the frame, and its last pixel, (15, 7), shows
    // that the copy reached the far corner.
    EXPECT_EQ(eval("image create photo free; ::lumora::media fetch cam free; "
                   "list [image width free] [image height free] [free get 15 7]"),
              "16 8 {200 100 50}")
        << c.format;
    // Tk_PhotoSetSize overrides a photo's -width and -height: a photo shared through -tkphoto
    // follows the frame too.
    EXPECT_EQ(
        eval("image create photo fixed -width 8 -height 8; lumora create shared -tkphoto fixed; "
             "::lumora::media fetch cam shared; "
             "list [image width fixed] [image height fixed] [fixed get 0 0 -withalpha]"),
        "16 8 {200 100 50 255}")
        << c.format;
    // Closing the stream frees the name "cam", which the next layout registers again.
    eval("lumora delete shared; image delete free fixed; ::lumora::media close cam");
    ZynMediaFrame_release(gFrame);
    gFrame = nullptr;
  }
  ZynMediaDevice_release(device);
  ZynMedia_release(media);
  ZynMediaBackend_release(backend);
}

}  // namespace
