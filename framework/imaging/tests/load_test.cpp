// Load, save and transcode through the test codec: the content choosing the format, the angle's
// dead zones and the rotation road through a temporary bitmap, cut corners and the adjusted
// size, blur after rotation, refused angles and sizes, the loadWithin and loadInto sizes, saving
// through the jpeg record's writer with a flush, and the three roads of a transcode.
#include "lumora/load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lumora/filter.h"
#include "lumora/memory.h"
#include "lumora_support.h"
#include "test_codecs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumoratest::makeFilled;
using lumoratest::pixelAt;
using lumoratest::pixelsOf;
using lumoratest::pnmBytes;

// A readable stream over bytes it keeps.
class Source {
 public:
  // The bytes are moved into the member first and the stream is then made from the member's data,
  // not from the emptied parameter. Copying is deleted because two objects would release one
  // stream.
  explicit Source(Bytes bytes) : bytes_(std::move(bytes)) {
    stream_ = ZynStream_newMemory(bytes_.data(), bytes_.size());
  }
  ~Source() { ZynStream_release(stream_); }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ZynStream *get() { return stream_; }

 private:
  Bytes bytes_;
  ZynStream *stream_;
};

// A writable stream collecting its bytes and counting flushes.
class Sink {
 public:
  // The stream carries this object's address as its data, and the callbacks get it back through
  // ZynStream_getData. A copy would leave the stream writing into the first object, so copying is
  // deleted.
  Sink() { stream_ = ZynStream_newWriter("sink", this, write, flush, close); }
  ~Sink() { ZynStream_release(stream_); }
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;
  ZynStream *get() { return stream_; }
  Bytes bytes;
  int flushes = 0;

 private:
  // Appends the n bytes and returns n, which reports a complete write; short writes are not
  // simulated here.
  static int write(ZynStream *s, const void *data, int n) {
    Sink *self = static_cast<Sink *>(ZynStream_getData(s));
    self->bytes.insert(self->bytes.end(), static_cast<const uint8_t *>(data),
                       static_cast<const uint8_t *>(data) + n);
    return n;
  }
  static int flush(ZynStream *s) {
    static_cast<Sink *>(ZynStream_getData(s))->flushes++;
    return 0;
  }
  static int close(ZynStream *) { return 0; }
  ZynStream *stream_;
};

// A w x h rgb picture whose every byte differs from its neighbours'.
Bytes picture(int w, int h) {
  Bytes p;
  // Neighbouring bytes differ by 37 modulo 256 (11, 48, 85, ...). As 37 is odd, values repeat only
  // after 256 bytes, so a 6 x 4 picture of 72 bytes or a 9 x 7 one of 189 has no value twice, and
  // a moved pixel or swapped channel shows.
  for (int i = 0; i < w * h * 3; i++) p.push_back(uint8_t(i * 37 + 11));
  return p;
}

// The lookup must give the same record each time: the fixture installs callbacks through one call
// and takes them out through another.
LumoraFormat *record(const char *name) { return LumoraFormatsDB_findByName(name); }

// What the readers of a test saw.
struct Calls {
  // The callbacks are plain functions without a test object, so they report through this global.
  // Quality and sizes are copied during the call because the options or bitmap may be gone when
  // the test looks; the two pointers serve for comparing addresses, not for reading through.
  int reads = 0;
  LumoraBitmap *bitmap = nullptr;
  LumoraFormatOptions *options = nullptr;
  int writes = 0;
  int transcodes = 0;
  int32_t quality = 0;
  int32_t width = 0, height = 0;
} gCalls;

// Notes which bitmap the load handed over, then decodes for real. Comparing that pointer with the
// caller's bitmap tells a direct read from one through a temporary.
int recordingRead(ZynStream *s, LumoraBitmap *b, LumoraDecoderState *state) {
  gCalls.reads++;
  gCalls.bitmap = b;
  return lumoratest::pnmRead(s, b, state);
}

// Counts the call but leaves gCalls.bitmap null, so a test can tell that this reader ran instead
// of recordingRead.
int refusingRead(ZynStream *, LumoraBitmap *, LumoraDecoderState *) {
  gCalls.reads++;
  return -1;
}

// Quality 13 is the signal for failure: the writer then returns -5, other qualities give 0. The
// byte is written before either result, and there is no flush here, so a flush counted by the sink
// comes from the caller.
int recordingWrite(LumoraBitmap *b, ZynStream *s, LumoraFormatOptions *o) {
  gCalls.writes++;
  gCalls.options = o;
  gCalls.quality = LumoraFormatOptions_getQuality(o);
  gCalls.width = LumoraBitmap_getWidth(b);
  gCalls.height = LumoraBitmap_getHeight(b);
  ZynStream_write(s, "J", 1);
  return LumoraFormatOptions_getQuality(o) == 13 ? -5 : 0;
}

// Takes its options from the decoder state, where a writer gets them as an argument, and flushes
// the destination itself.
int recordingTranscode(ZynStream *, ZynStream *d, LumoraDecoderState *state) {
  gCalls.transcodes++;
  gCalls.options = LumoraDecoderState_getOptions(state);
  gCalls.quality = LumoraFormatOptions_getQuality(gCalls.options);
  ZynStream_write(d, "T", 1);
  ZynStream_flush(d);
  return 0;
}

// Format records outlive a single test, so what a test installs has to be taken out again.
// TearDown puts back the plain pnm reader and clears the pnm transcoder, jpeg writer and png
// reader, including those the finished test never set.
class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls = Calls{};
    LumoraFormat_setReader(record("pnm"), recordingRead);
  }
  void TearDown() override {
    LumoraFormat_setReader(record("pnm"), lumoratest::pnmRead);
    LumoraFormat_setTranscoder(record("pnm"), nullptr);
    LumoraFormat_setWriter(record("jpeg"), nullptr);
    LumoraFormat_setReader(record("png"), nullptr);
  }

  // The picture loaded with options into a new bitmap of the mode; the load's result in *rc.
  LumoraBitmap *load(const Bytes &bytes, LumoraFormatOptions *o, int *rc = nullptr,
                     LumoraColorMode mode = LUMORA_MODE_RGB) {
    // The stream ends with this call while the bitmap goes to the caller, who releases it. It is
    // returned after a failed load too, so tests can check what the failure left behind.
    Source src(bytes);
    LumoraBitmap *b = LumoraBitmap_newWithMode(mode);
    const int r = LumoraBitmap_load(b, src.get(), o);
    if (rc) *rc = r;
    return b;
  }

  // The caller owns the returned options and releases them.
  LumoraFormatOptions *angled(float angle) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setAngle(o, angle);
    return o;
  }
};

// The options ask for png, whose reader is set to fail with -1. A result of 0 and the recorded
// bitmap therefore prove that the stream's own bytes picked the reader.
TEST_F(Load, TheContentChoosesTheFormat) {
  const Bytes image = pnmBytes(6, 3, 2, picture(3, 2));
  LumoraFormat_setReader(record("png"), refusingRead);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setFormat(o, record("png"));
  int rc = -9;
  LumoraBitmap *b = load(image, o, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(gCalls.reads, 1);  // the pnm reader, not the png one
  EXPECT_EQ(gCalls.bitmap, b);
  EXPECT_EQ(pixelsOf(b), picture(3, 2));
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);

  // Streams no format takes, streams that cannot be read, and a reader's failure.
  Source unknown(Bytes{'G', 'I', 'F', '8'});
  b = LumoraBitmap_new();
  EXPECT_EQ(LumoraBitmap_load(b, unknown.get(), nullptr), -1);
  EXPECT_EQ(LumoraBitmap_load(b, nullptr, nullptr), -1);
  Sink sink;
  EXPECT_EQ(LumoraBitmap_load(b, sink.get(), nullptr), -1);
  Bytes truncated = image;
  // Dropping just the last pixel byte leaves the header whole, so the stream still looks like pnm
  // and the failure has to come from reading the pixels.
  truncated.resize(truncated.size() - 1);
  Source shortened(truncated);
  EXPECT_EQ(LumoraBitmap_load(b, shortened.get(), nullptr), -1);
  LumoraBitmap_release(b);
}

// Each angle lies within about 0.005 degrees of a whole turn: 720.005 leaves 0.005 after two
// turns, and 359.995 is 0.005 short of one. The next test shows that 0.02 already rotates, so the
// limit lies between the two.
TEST_F(Load, AnglesInTheDeadZonesDoNotRotate) {
  const Bytes image = pnmBytes(6, 6, 4, picture(6, 4));
  LumoraBitmap *plain = load(image, nullptr);
  for (float angle : {0.0f, 360.0f, 720.005f, -0.005f, 0.005f, 359.995f, -359.995f, -720.0f}) {
    LumoraFormatOptions *o = angled(angle);
    int rc = -9;
    LumoraBitmap *b = load(image, o, &rc);
    EXPECT_EQ(rc, 0) << angle;
    EXPECT_EQ(gCalls.bitmap, b) << angle << ": read straight into the bitmap";
    EXPECT_EQ(pixelsOf(b), pixelsOf(plain)) << angle;
    LumoraBitmap_release(b);
    LumoraFormatOptions_release(o);
  }
  LumoraBitmap_release(plain);
}

// The angles cover a plain quarter turn, a negative one, one past a full turn (450 leaves 90) and
// one just outside the dead zone. Adjust mode stays at its default, so the result keeps 6 x 4 even
// for 90 degrees.
TEST_F(Load, RotationGoesThroughATemporaryBitmap) {
  const Bytes image = pnmBytes(6, 6, 4, picture(6, 4));
  LumoraBitmap *plain = load(image, nullptr);
  for (float angle : {90.0f, -30.0f, 450.0f, 0.02f}) {
    LumoraFormatOptions *o = angled(angle);
    int rc = -9;
    LumoraBitmap *b = load(image, o, &rc);
    EXPECT_EQ(rc, 0) << angle;
    EXPECT_NE(gCalls.bitmap, b) << angle;
    // The same as rotating the plain picture about the middle of its area, size kept.
    LumoraBitmap *expected = makeFilled(LUMORA_MODE_RGB, 6, 4, {0, 0, 0});
    // The centre 2, 1 equals (6 - 1) / 2 and (4 - 1) / 2 in whole numbers. The target starts
    // black, so places the turned picture does not reach must be black in the loaded bitmap as
    // well.
    ASSERT_EQ(LumoraBitmap_rotate(expected, plain, 2, 1, std::fmod(angle, 360.0f)), 0);
    EXPECT_EQ(LumoraBitmap_getWidth(b), 6) << angle;
    EXPECT_EQ(LumoraBitmap_getHeight(b), 4) << angle;
    EXPECT_EQ(pixelsOf(b), pixelsOf(expected)) << angle;
    EXPECT_NE(pixelsOf(b), pixelsOf(plain)) << angle;
    LumoraBitmap_release(expected);
    LumoraBitmap_release(b);
    LumoraFormatOptions_release(o);
  }
  LumoraBitmap_release(plain);
}

// The bitmap has an alpha channel so that a corner the turned square leaves uncovered can be told
// from a black pixel: its alpha must be 0.
TEST_F(Load, CutCornersAndTheAdjustedSize) {
  const Bytes white = pnmBytes(6, 8, 8, Bytes(8 * 8 * 3, 255));
  LumoraFormatOptions *o = angled(45);
  LumoraBitmap *b = load(white, o, nullptr, LUMORA_MODE_RGBA);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 8);
  EXPECT_EQ(pixelAt(b, 0, 0), (Bytes{0, 0, 0, 0}));  // outside the turned square
  EXPECT_EQ(pixelAt(b, 4, 4), (Bytes{255, 255, 255, 255}));
  LumoraBitmap_release(b);
  // Adjust mode 2 grows the bitmap to the turned square's bounds: trunc(8 cos + 8 sin) = 11.
  LumoraFormatOptions_setAdjustMode(o, 2);
  b = load(white, o, nullptr, LUMORA_MODE_RGBA);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 11);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 11);
  LumoraBitmap_release(b);
  // A bitmap that only records sizes gets the rotated size.
  LumoraFormatOptions_setAngle(o, 90);
  Source src(pnmBytes(6, 6, 4, picture(6, 4)));
  // The options still hold adjust mode 2 here, which is why a quarter turn of 6 x 4 is recorded as
  // 4 x 6.
  LumoraBitmap *sizes = LumoraBitmap_newSizeOnly();
  EXPECT_EQ(LumoraBitmap_load(sizes, src.get(), o), 0);
  EXPECT_EQ(LumoraBitmap_getVisibleWidth(sizes), 4);
  EXPECT_EQ(LumoraBitmap_getVisibleHeight(sizes), 6);
  LumoraBitmap_release(sizes);
  LumoraFormatOptions_release(o);
}

// The bitmap already has the picture's size, so placement moves nothing and only the rotation
// counts. Its old fill of 1, 2, 3 must be gone, also where the turned picture does not reach,
// because the expected bitmap started black.
TEST_F(Load, AFixedSizeBitmapIsRotatedAsIs) {
  const Bytes image = pnmBytes(6, 6, 4, picture(6, 4));
  LumoraBitmap *plain = load(image, nullptr);
  LumoraFormatOptions *o = angled(90);
  LumoraFormatOptions_setResizable(o, 0);
  Source src(image);
  LumoraBitmap *b = makeFilled(LUMORA_MODE_RGB, 6, 4, {1, 2, 3});
  EXPECT_EQ(LumoraBitmap_load(b, src.get(), o), 0);
  LumoraBitmap *expected = makeFilled(LUMORA_MODE_RGB, 6, 4, {0, 0, 0});
  LumoraBitmap_rotate(expected, plain, 2, 1, 90);
  EXPECT_EQ(pixelsOf(b), pixelsOf(expected));
  LumoraBitmap_release(expected);
  LumoraBitmap_release(b);
  LumoraBitmap_release(plain);
  LumoraFormatOptions_release(o);
}

// A radius of 0.9 truncates to 0 and must leave the rotated picture as it was; 2.7 truncates to 2.
// Rounding would give 1 and 3 and fail both comparisons.
TEST_F(Load, BlurRunsLastWithATruncatedRadius) {
  const Bytes image = pnmBytes(6, 9, 7, picture(9, 7));
  LumoraFormatOptions *o = angled(90);
  LumoraBitmap *rotated = load(image, o);
  LumoraFormatOptions_setBlur(o, 0.9f);
  LumoraBitmap *b = load(image, o);
  EXPECT_EQ(pixelsOf(b), pixelsOf(rotated));
  LumoraBitmap_release(b);
  LumoraFormatOptions_setBlur(o, 2.7f);
  b = load(image, o);
  // Blurring the already rotated bitmap builds the expected result and fixes the order: rotate,
  // then blur. It changes the bitmap in place, so the comparison for radius 0.9 has to come before
  // it.
  ASSERT_EQ(LumoraBitmap_blur(rotated, 2), 0);
  EXPECT_EQ(pixelsOf(b), pixelsOf(rotated));
  LumoraBitmap_release(b);
  LumoraBitmap_release(rotated);
  // A blur the bitmap's mode cannot take is reported; the picture is there.
  Source src(image);
  LumoraBitmap *padded = LumoraBitmap_newWithMode(LUMORA_MODE_RGBX);
  // With the angle back at 0 and the blur still 2.7, the -1 below can be put down to the blur and
  // not to the rotation.
  LumoraFormatOptions_setAngle(o, 0);
  EXPECT_EQ(LumoraBitmap_load(padded, src.get(), o), -1);
  EXPECT_EQ(LumoraBitmap_getWidth(padded), 9);
  LumoraBitmap_release(padded);
  LumoraFormatOptions_release(o);
}

// The refusal comes before any decoding: the reader is not called and the bitmap keeps its width
// of 0. rc starts at 0, so the -1 must come from the load.
TEST_F(Load, AnglesThatAreNotFiniteAreRefused) {
  for (float angle : {NAN, INFINITY, -INFINITY}) {
    LumoraFormatOptions *o = angled(angle);
    int rc = 0;
    LumoraBitmap *b = load(pnmBytes(5, 2, 2, {1, 2, 3, 4}), o, &rc);
    EXPECT_EQ(rc, -1) << angle;
    EXPECT_EQ(gCalls.reads, 0) << angle;
    EXPECT_EQ(LumoraBitmap_getWidth(b), 0) << angle;
    LumoraBitmap_release(b);
    LumoraFormatOptions_release(o);
  }
}

// Stores the announced size in the two integers behind the callback data, then answers nonzero to
// refuse, here for widths above 4.
int refuseLargeSizes(LumoraFormatOptions *o, LumoraDecoderState *state) {
  int32_t *seen = static_cast<int32_t *>(LumoraFormatOptions_getCallbackData(o));
  seen[0] = int32_t(LumoraDecoderState_getWidth(state));
  seen[1] = int32_t(LumoraDecoderState_getHeight(state));
  return seen[0] > 4 ? 1 : 0;
}

// The callback runs once the size is known but before the bitmap takes it: after the refused 6 x 4
// picture both numbers are recorded while the bitmap is still 0 wide.
TEST_F(Load, TheSizeCallbackMayRefuse) {
  int32_t seen[2] = {0, 0};
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setSizeCallback(o, refuseLargeSizes);
  LumoraFormatOptions_setCallbackData(o, seen);
  int rc = 0;
  LumoraBitmap *b = load(pnmBytes(6, 6, 4, picture(6, 4)), o, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(seen[0], 6);
  EXPECT_EQ(seen[1], 4);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 0);
  LumoraBitmap_release(b);
  // rc still holds -1 from the refused load, so the 0 checked next is this load's own result. A
  // width of 3 passes the callback.
  b = load(pnmBytes(6, 3, 5, picture(3, 5)), o, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 5);
  LumoraBitmap_release(b);
  LumoraFormatOptions_release(o);
}

// The picture is 100 x 40 and the limit 50 x 50. Crop and stretch cap each side by itself, and the
// height of 40 is not enlarged to 50; letterbox halves both sides to keep the shape, giving 50 x
// 20.
TEST_F(Load, WithinAndIntoSizes) {
  const Bytes image = pnmBytes(5, 100, 40, Bytes(100 * 40, 200));
  const struct {
    LumoraScaleMode mode;
    int32_t width, height;
  } within[] = {{LUMORA_SCALE_CROP, 50, 40},
                {LUMORA_SCALE_LETTERBOX, 50, 20},
                {LUMORA_SCALE_STRETCH, 50, 40}};
  for (const auto &c : within) {
    Source src(image);
    LumoraBitmap *b = LumoraBitmap_newGray();
    EXPECT_EQ(LumoraBitmap_loadWithin(b, src.get(), 50, 50, c.mode), 0);
    EXPECT_EQ(LumoraBitmap_getWidth(b), c.width) << c.mode;
    EXPECT_EQ(LumoraBitmap_getHeight(b), c.height) << c.mode;
    LumoraBitmap_release(b);
  }
  // Into a 30 x 30 bitmap by letterbox: rows 9 to 20 take the picture, the rest stays.
  Source src(image);
  LumoraBitmap *b = makeFilled(LUMORA_MODE_GRAY, 30, 30, {7});
  EXPECT_EQ(LumoraBitmap_loadInto(b, src.get(), LUMORA_SCALE_LETTERBOX), 0);
  EXPECT_EQ(LumoraBitmap_getWidth(b), 30);
  EXPECT_EQ(LumoraBitmap_getHeight(b), 30);
  // Scaled to a width of 30 the picture is 30 * 40 / 100 = 12 rows high, and (30 - 12) / 2 = 9
  // rows stay free above and below it. Those rows must keep the old value 7.
  for (int y = 0; y < 30; y++) {
    EXPECT_EQ(pixelAt(b, 15, y)[0], y >= 9 && y < 21 ? 200 : 7) << y;
  }
  LumoraBitmap_release(b);
}

// Without options the save still hands the writer a default set, seen by its quality of 85, and
// picks the jpeg record. The options made later name no format at first and reach the same writer.
TEST_F(Load, SaveReachesTheWriterAndFlushes) {
  LumoraFormat_setWriter(record("jpeg"), recordingWrite);
  LumoraBitmap *b = makeFilled(LUMORA_MODE_RGB, 3, 2, {1, 2, 3});
  Sink sink;
  EXPECT_EQ(LumoraBitmap_save(b, sink.get(), nullptr), 0);
  EXPECT_EQ(gCalls.writes, 1);
  EXPECT_NE(gCalls.options, nullptr);
  EXPECT_EQ(gCalls.quality, 85);
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_EQ(sink.bytes, (Bytes{'J'}));
  // The writer's failure is the result, and the stream is still flushed.
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  // This is the quality at which recordingWrite fails with -5. It writes its byte first, so there
  // is something to flush even then.
  LumoraFormatOptions_setQuality(o, 13);
  EXPECT_EQ(LumoraBitmap_save(b, sink.get(), o), -5);
  EXPECT_EQ(gCalls.options, o);
  EXPECT_EQ(sink.flushes, 2);
  // The options' format chooses the writer; one without a writer fails before any flush.
  LumoraFormatOptions_setFormat(o, record("pnm"));
  Sink pnm;
  EXPECT_EQ(LumoraBitmap_save(b, pnm.get(), o), 0);
  EXPECT_EQ(pnm.bytes, pnmBytes(6, 3, 2, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  LumoraFormatOptions_setFormat(o, record("gif"));
  EXPECT_EQ(LumoraBitmap_save(b, sink.get(), o), -1);
  EXPECT_EQ(sink.flushes, 2);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(b);
}

// gCalls is cleared once per test, not per block, so the counts add up: transcodes goes 1, 2, and
// stays 2 when the jpeg writer takes over. The blocks have to keep their order.
TEST_F(Load, TranscodeRoads) {
  const Bytes image = pnmBytes(6, 4, 3, picture(4, 3));
  LumoraFormat_setTranscoder(record("pnm"), recordingTranscode);
  LumoraFormat_setWriter(record("jpeg"), recordingWrite);
  {
    // The source format's transcoder, with default options.
    Source src(image);
    Sink out;
    EXPECT_EQ(LumoraFormatsDB_transcode(src.get(), out.get(), nullptr), 0);
    EXPECT_EQ(gCalls.transcodes, 1);
    EXPECT_EQ(gCalls.reads, 0);
    EXPECT_EQ(gCalls.quality, 85);
    EXPECT_EQ(out.bytes, (Bytes{'T'}));
  }
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  {
    // Forcing the source's own format still transcodes.
    LumoraFormatOptions_setFormat(o, record("pnm"));
    Source src(image);
    Sink out;
    EXPECT_EQ(LumoraFormatsDB_transcode(src.get(), out.get(), o), 0);
    EXPECT_EQ(gCalls.transcodes, 2);
    EXPECT_EQ(gCalls.options, o);
  }
  {
    // Another format: decode, then the other writer with a copy of the options.
    LumoraFormatOptions_setFormat(o, record("jpeg"));
    // Only the width is given, so the height stays at the source's 3 and the writer must see a 2 x
    // 3 bitmap. This shows that the sizes in the options act on the decoding step.
    LumoraFormatOptions_setWidth(o, 2);
    Source src(image);
    Sink out;
    EXPECT_EQ(LumoraFormatsDB_transcode(src.get(), out.get(), o), 0);
    EXPECT_EQ(gCalls.transcodes, 2);
    EXPECT_EQ(gCalls.reads, 1);
    EXPECT_EQ(gCalls.writes, 1);
    EXPECT_NE(gCalls.options, o);
    EXPECT_EQ(gCalls.width, 2);
    EXPECT_EQ(gCalls.height, 3);  // width 2 and the natural height
    EXPECT_EQ(out.bytes, (Bytes{'J'}));
    EXPECT_EQ(out.flushes, 1);
  }
  LumoraFormatOptions_release(o);
  {
    // Without a transcoder the picture goes back into its own format.
    LumoraFormat_setTranscoder(record("pnm"), nullptr);
    Source src(image);
    Sink out;
    EXPECT_EQ(LumoraFormatsDB_transcode(src.get(), out.get(), nullptr), 0);
    // Byte equality holds because the picture keeps its natural size and pnm stores pixels without
    // loss. It also shows that the source's format is used here, where a save without options goes
    // to jpeg.
    EXPECT_EQ(out.bytes, image);
  }
  Source unknown(Bytes{1, 2, 3});
  Sink out;
  EXPECT_EQ(LumoraFormatsDB_transcode(unknown.get(), out.get(), nullptr), -1);
  EXPECT_EQ(LumoraFormatsDB_transcode(nullptr, out.get(), nullptr), -1);
  EXPECT_EQ(LumoraFormatsDB_transcode(unknown.get(), nullptr, nullptr), -1);
}

// The state takes its own reference to the options, so the count goes from 1 to 2. Setting null
// gives that reference back, yet the state then has other options in place, not none.
TEST(DecoderState, OptionsAndSize) {
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraDecoderState *s = LumoraDecoderState_new(o);
  EXPECT_EQ(LumoraDecoderState_getOptions(s), o);
  EXPECT_EQ(ZynObject_refCount(o), 2);
  EXPECT_EQ(LumoraDecoderState_setOptions(s, nullptr), 0);
  EXPECT_EQ(ZynObject_refCount(o), 1);
  EXPECT_NE(LumoraDecoderState_getOptions(s), nullptr);
  // A negative or not-a-number size is stored as 0 and the call still succeeds; fractions such as
  // 12.5 below are kept.
  EXPECT_EQ(LumoraDecoderState_setSize(s, -4, NAN), 0);
  EXPECT_EQ(LumoraDecoderState_getWidth(s), 0.0f);
  EXPECT_EQ(LumoraDecoderState_getHeight(s), 0.0f);
  LumoraDecoderState_setSize(s, 12.5f, 3);
  EXPECT_EQ(LumoraDecoderState_getWidth(s), 12.5f);
  EXPECT_EQ(LumoraDecoderState_notifySize(s), 0);
  EXPECT_EQ(LumoraDecoderState_notifySize(nullptr), 0);
  EXPECT_EQ(LumoraDecoderState_setSize(nullptr, 1, 1), -1);
  EXPECT_EQ(LumoraDecoderState_setOptions(nullptr, o), -1);
  EXPECT_EQ(LumoraDecoderState_getOptions(nullptr), nullptr);
  // A state straight from alloc has no options at all, unlike one from LumoraDecoderState_new, and
  // releasing it must cope with that.
  LumoraDecoderState *bare = static_cast<LumoraDecoderState *>(LumoraDecoderState_alloc());
  EXPECT_EQ(LumoraDecoderState_getOptions(bare), nullptr);
  LumoraDecoderState_release(bare);
  LumoraDecoderState_release(s);
  LumoraFormatOptions_release(o);
}

}  // namespace
