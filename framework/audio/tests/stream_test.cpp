// Output streams: the pacing device by a clock the test moves (and by the real one, with room for
// a busy machine), the conversion stages through a device of other parameters, and wave playing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_support.h"
#include "zyndio_internal.h"

namespace {

using zyndio::detail::DeviceParams;

// ---- A clock moved by the test ----

struct FakeTime {
  int64_t micros = 1700000000LL * 1000000;
  // Sleeping only adds to this sum and leaves micros alone, so a queue looks the same after a
  // flush as before it.
  int64_t slept = 0;
};
FakeTime gTime;

void fakeNow(struct timeval *tv) {
  tv->tv_sec = time_t(gTime.micros / 1000000);
  tv->tv_usec = suseconds_t(gTime.micros % 1000000);
}
void fakeSleepSeconds(unsigned s) { gTime.slept += int64_t(s) * 1000000; }
void fakeSleepMicros(uint64_t us) { gTime.slept += int64_t(us); }
const zyndio::detail::Clock kFakeClock{fakeNow, fakeSleepSeconds, fakeSleepMicros};

// Installs the fake clock before a test opens its stream, so the queue drains only when the test
// calls advance.
class Paced : public testing::Test {
 protected:
  void SetUp() override {
    zyndiotest::interp();
    saved_ = zyndio::detail::setClock(&kFakeClock);
    // gTime is shared by the tests, so time moved or slept in one must not reach the next.
    gTime = FakeTime{};
  }
  void TearDown() override { zyndio::detail::setClock(saved_); }
  // The fractions the tests pass are whole microseconds (0.0625 s is 62500), so the cut to an
  // integer loses nothing; a negative argument moves the clock back.
  static void advance(double seconds) { gTime.micros += int64_t(seconds * 1e6); }
  const zyndio::detail::Clock *saved_ = nullptr;
};

TEST_F(Paced, TheQueueEmptiesAtTheByteRate) {
  ZynDioStream *s = ZynDioStream_open(8000, 1, ZYNDIO_FORMAT_S16);  // 16000 bytes a second
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZynDioStream_space(s), 65536);
  std::vector<uint8_t> second(16000);
  EXPECT_EQ(ZynDioStream_write(s, second.data(), 16000), 16000);
  EXPECT_EQ(ZynDioStream_space(s), 65536 - 16000);
  advance(0.5);
  EXPECT_EQ(ZynDioStream_space(s), 65536 - 8000);
  advance(0.25);
  EXPECT_EQ(ZynDioStream_space(s), 65536 - 4000);
  advance(0.25);
  EXPECT_EQ(ZynDioStream_space(s), 65536);

  // Flush right after a write sleeps the queue's time and leaves the queue to the next update.
  ZynDioStream_write(s, second.data(), 16000);
  ZynDioStream_flush(s);
  EXPECT_EQ(gTime.slept, 1000000);
  // Cleared so the second flush is measured alone; otherwise the sum would read 4500000.
  gTime.slept = 0;
  std::vector<uint8_t> more(40000);
  // The clock has not moved since the write before the first flush, so those 16000 bytes are still
  // queued and these come on top.
  ZynDioStream_write(s, more.data(), 40000);  // 56000 queued: 3.5 s
  ZynDioStream_flush(s);
  EXPECT_EQ(gTime.slept, 3500000);
  EXPECT_EQ(ZynDioStream_drain(s), 0);
  ZynDioStream_close(s);
}

TEST_F(Paced, AWriteBeyondTheCapacityIsTakenAndSpaceWaitsForIt) {
  ZynDioStream *s = ZynDioStream_open(8000, 1, ZYNDIO_FORMAT_S16);
  std::vector<uint8_t> bytes(70000);
  EXPECT_EQ(ZynDioStream_write(s, bytes.data(), 70000), 70000);
  // The queue is 4464 bytes over the capacity, and space stops at 0 instead of going negative.
  EXPECT_EQ(ZynDioStream_space(s), 0);
  advance(0.25);  // 66000 left
  EXPECT_EQ(ZynDioStream_space(s), 0);
  advance(0.0625);  // 65000 left
  EXPECT_EQ(ZynDioStream_space(s), 536);
  ZynDioStream_close(s);
}

TEST_F(Paced, FortyMinutesAtTheHighestRateAndAClockGoingBack) {
  // 262143 Hz stereo 16-bit: 1048572 bytes a second; 40 minutes are more bytes than 31 bits hold.
  ZynDioStream *s = ZynDioStream_open(262143, 2, ZYNDIO_FORMAT_S16);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> second(1048572);
  // The clock stands still while these are written, so nothing drains and the sum reaches
  // 2516572800, above the 2147483647 a signed 32-bit count holds.
  for (int i = 0; i < 2400; i++) ASSERT_EQ(ZynDioStream_write(s, second.data(), 1048572), 1048572);
  EXPECT_EQ(zyndio::detail::pacerQueued(s), 2400LL * 1048572);
  // One second short of the full playing time leaves one second of bytes, still more than the
  // capacity, hence no space.
  advance(2399);
  EXPECT_EQ(zyndio::detail::pacerQueued(s), 1048572);
  EXPECT_EQ(ZynDioStream_space(s), 0);
  advance(0.5);
  EXPECT_EQ(zyndio::detail::pacerQueued(s), 1048572 / 2);
  advance(0.5);
  EXPECT_EQ(ZynDioStream_space(s), 65536);

  // The queue must hold something before the clock goes back, or a forgotten queue would look the
  // same as an empty one.
  ZynDioStream_write(s, second.data(), 1048572);
  advance(-10);  // the wall clock went back: the queue is forgotten
  EXPECT_EQ(ZynDioStream_space(s), 65536);
  EXPECT_EQ(zyndio::detail::pacerQueued(s), 0);
  ZynDioStream_close(s);
}

// Not a Paced test, so the fake clock is not installed and real time passes between the calls; the
// checks are ranges for that reason.
TEST(PacedByTheRealClock, TheFiguresWithRoomForABusyMachine) {
  zyndiotest::interp();
  using Clock = std::chrono::steady_clock;
  ZynDioStream *s = ZynDioStream_open(8000, 1, ZYNDIO_FORMAT_S16);
  std::vector<uint8_t> second(16000);
  ZynDioStream_write(s, second.data(), 16000);
  EXPECT_GE(ZynDioStream_space(s), 65536 - 16000);
  // Room for a quarter second between the write and this call: 4000 of the 16000 bytes may have
  // drained.
  EXPECT_LE(ZynDioStream_space(s), 65536 - 12000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int64_t half = ZynDioStream_space(s);
  // sleep_for waits at least the time asked, so 8000 bytes or more are gone; the upper limit holds
  // as long as less than a full second has passed since the write.
  EXPECT_GE(half, 65536 - 8000);
  EXPECT_LT(half, 65536);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(ZynDioStream_space(s), 65536);

  ZynDioStream_write(s, second.data(), 16000);
  // Taken after the write, so a little of the second may already have drained; hence 0.95 and not
  // 1.
  auto start = Clock::now();
  ZynDioStream_flush(s);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 3.0);
  ZynDioStream_close(s);
}

// ---- A device of other parameters, recording what it is given ----

struct Recorder {
  // For format the caller's own is -1, because recOpen takes 0 as a format to impose.
  DeviceParams wanted{};  // the device's own parameters (0: the caller's)
  int64_t accept = -1;    // bytes a write takes (-1: all)
  // One entry a call with the bytes offered, even when accept lets the device take fewer.
  std::vector<std::vector<uint8_t>> writes;
  DeviceParams seen{};
  int opened = 0, closed = 0;
};
Recorder gRec;

void *recOpen(DeviceParams *p) {
  // Copied before the fields below are replaced, so seen shows what the stream asked for.
  gRec.seen = *p;
  gRec.opened++;
  if (gRec.wanted.rate) p->rate = gRec.wanted.rate;
  if (gRec.wanted.channels) p->channels = gRec.wanted.channels;
  if (gRec.wanted.format >= 0) p->format = gRec.wanted.format;
  p->swap = gRec.wanted.swap;
  return &gRec;
}
int64_t recWrite(void *, const uint8_t *b, int64_t n) {
  gRec.writes.emplace_back(b, b + n);
  return gRec.accept < 0 || gRec.accept > n ? n : gRec.accept;
}
int64_t recSpace(void *) { return 1000; }
int recNothing(void *) { return 0; }
void recClose(void *) { gRec.closed++; }
const zyndio::detail::Device kRecorder{recOpen,    recWrite,   recSpace,
                                       recNothing, recNothing, recClose};

class Staged : public testing::Test {
 protected:
  void SetUp() override {
    zyndiotest::interp();
    saved_ = zyndio::detail::setDevice(&kRecorder);
    gRec = Recorder{};
    gRec.wanted.format = -1;
  }
  void TearDown() override { zyndio::detail::setDevice(saved_); }
  // What the device got for one write of bytes to a stream of the caller's parameters.
  std::vector<uint8_t> through(int32_t rate, int32_t channels, int32_t format,
                               const std::vector<uint8_t> &bytes, int64_t *result = nullptr) {
    // Settings in gRec stay from one call to the next; only the writes start afresh.
    gRec.writes.clear();
    ZynDioStream *s = ZynDioStream_open(rate, channels, format);
    EXPECT_NE(s, nullptr);
    int64_t r = ZynDioStream_write(s, bytes.data(), int64_t(bytes.size()));
    if (result) *result = r;
    ZynDioStream_close(s);
    std::vector<uint8_t> all;
    for (auto &w : gRec.writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  const zyndio::detail::Device *saved_ = nullptr;
};

TEST_F(Staged, MonoToStereoForEachFormat) {
  gRec.wanted.channels = 2;
  int64_t r = 0;
  // Whole samples are doubled, not single bytes: the sample 1,2 comes out twice before 3,4.
  EXPECT_EQ(through(8000, 1, ZYNDIO_FORMAT_S16, {1, 2, 3, 4}, &r),
            (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 3, 4}));
  // Counted in the caller's bytes, though the device took 8.
  EXPECT_EQ(r, 4);
  EXPECT_EQ(through(8000, 1, ZYNDIO_FORMAT_U8, {1, 2}), (std::vector<uint8_t>{1, 1, 2, 2}));
  EXPECT_EQ(through(8000, 1, ZYNDIO_FORMAT_ULAW, {7}), (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(gRec.seen.channels, 1);  // the device was asked with the caller's parameters
}

TEST_F(Staged, RefusedPairsGiveTheirMessages) {
  struct Case {
    int32_t callerChannels, callerFormat, deviceChannels, deviceFormat;
    const char *message;
  } cases[] = {
      {2, 0, 1, -1, "ZynDioStream_write: unsupported channel mapping (2 => 1)."},
      {1, 5, 2, -1, "ZynDioStream_write: unknown format 5"},
      {1, 1, 1, 0, "ZynDioStream_write: unknown format conversion (1 => 0) requested."},
      {1, 2, 1, 1, "ZynDioStream_write: unknown format conversion (2 => 1) requested."},
  };
  for (const Case &c : cases) {
    gRec.wanted.channels = c.deviceChannels;
    gRec.wanted.format = c.deviceFormat;
    int64_t r = 0;
    // The open succeeds and the write refuses, before a byte reaches the device.
    EXPECT_TRUE(through(8000, c.callerChannels, c.callerFormat, {1, 2, 3, 4}, &r).empty());
    EXPECT_EQ(r, -1) << c.message;
    // through has already closed the stream, so the message must outlast the close.
    EXPECT_STREQ(ZynDio_lastMessage(), c.message);
  }
}

TEST_F(Staged, FormatConversionAndByteSwap) {
  gRec.wanted.format = ZYNDIO_FORMAT_S16;  // mu-law expanded
  std::vector<uint8_t> out = through(8000, 1, ZYNDIO_FORMAT_ULAW, {0xFF, 0x80});
  ASSERT_EQ(out.size(), 4u);
  int16_t v[2];
  std::memcpy(v, out.data(), 4);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 32124);

  gRec.wanted.format = ZYNDIO_FORMAT_ULAW;  // compressed
  // 0 becomes 0xFF, the positive zero of mu-law, and -1 is too small for the first step and
  // becomes 0x7F, the negative zero.
  EXPECT_EQ(through(8000, 1, ZYNDIO_FORMAT_S16, zyndiotest::le16({0, 32767, -1})),
            (std::vector<uint8_t>{0xFF, 0x80, 0x7F}));
  gRec.wanted.format = ZYNDIO_FORMAT_U8;  // high byte plus 128
  // 0x7F00 gives 127 + 128 = 255 and -32768 gives -128 + 128 = 0; 0x00FF gives 128, since the low
  // byte is dropped without rounding.
  EXPECT_EQ(through(8000, 1, ZYNDIO_FORMAT_S16, zyndiotest::le16({0, 0x7F00, -32768, 0x00FF})),
            (std::vector<uint8_t>{128, 255, 0, 128}));

  gRec.wanted.format = -1;
  gRec.wanted.swap = 1;
  std::vector<uint8_t> caller = {1, 2, 3, 4};
  EXPECT_EQ(through(8000, 1, ZYNDIO_FORMAT_S16, caller), (std::vector<uint8_t>{2, 1, 4, 3}));
  EXPECT_EQ(caller, (std::vector<uint8_t>{1, 2, 3, 4}));  // the caller's bytes are left alone
}

TEST_F(Staged, RateConversionAndPartialDeviceWrites) {
  gRec.wanted.rate = 8000;
  std::vector<int16_t> samples(16000, 1000);
  int64_t r = 0;
  std::vector<uint8_t> out = through(16000, 1, ZYNDIO_FORMAT_S16, zyndiotest::le16(samples), &r);
  EXPECT_EQ(r, 32000);
  // About half the samples, the history the filter keeps not yet through.
  EXPECT_GT(out.size(), 15000u);
  EXPECT_LE(out.size(), 16000u);

  gRec.wanted.rate = 0;
  gRec.accept = 3;
  // The recorder keeps all 6 bytes it was offered; the result says 3 were taken.
  EXPECT_EQ(through(8000, 1, ZYNDIO_FORMAT_S16, {1, 2, 3, 4, 5, 6}, &r).size(), 6u);
  EXPECT_EQ(r, 3);
  gRec.wanted.channels = 2;
  through(8000, 1, ZYNDIO_FORMAT_S16, {1, 2, 3, 4, 5, 6}, &r);
  // The device took 3 of 12 bytes, which is 1.5 of the caller's, cut to 1.
  EXPECT_EQ(r, 1);  // 6 x 3 / 12
  gRec.accept = 0;
  through(8000, 1, ZYNDIO_FORMAT_S16, {1, 2}, &r);
  EXPECT_EQ(r, 0);
}

TEST_F(Staged, SpaceInTheCallersBytes) {
  gRec.wanted.channels = 2;  // the device takes twice the caller's bytes
  ZynDioStream *s = ZynDioStream_open(8000, 1, ZYNDIO_FORMAT_S16);
  // 1000 device bytes at 32000 bytes a second last as long as 500 at the caller's 16000.
  EXPECT_EQ(ZynDioStream_space(s), 500);
  ZynDioStream_close(s);
  gRec.wanted.channels = 0;
  s = ZynDioStream_open(8000, 1, ZYNDIO_FORMAT_S16);
  EXPECT_EQ(ZynDioStream_space(s), 1000);  // equal byte rates: the device's space
  ZynDioStream_close(s);
  gRec.wanted.format = 7;  // a device format of unknown width
  s = ZynDioStream_open(8000, 1, ZYNDIO_FORMAT_S16);
  // Without a width there is no byte rate to scale by, so the device's figure is passed on
  // unchanged.
  EXPECT_EQ(ZynDioStream_space(s), 1000);
  ZynDioStream_close(s);
}

TEST_F(Staged, WavesArePlayedInPiecesOfEightKilobytes) {
  std::vector<uint8_t> file = [] {
    zyndiotest::Wav w;
    w.data = zyndiotest::le16(std::vector<int16_t>(20000, 5));
    return w.bytes();
  }();
  Tcl_Channel c = zyndiotest::memoryChannel(file);
  ZynDioWave *wave = ZynDioWave_new();
  ASSERT_EQ(ZynDioWave_loadRiff(wave, c), 0);
  Tcl_Close(nullptr, c);
  gRec.writes.clear();
  EXPECT_EQ(ZynDioWave_play(wave), 0);
  std::vector<size_t> sizes;
  for (auto &w : gRec.writes) sizes.push_back(w.size());
  // 20000 samples are 40000 bytes: four pieces of 8192 make 32768 and 7232 remain.
  EXPECT_EQ(sizes, (std::vector<size_t>{8192, 8192, 8192, 8192, 7232}));
  EXPECT_EQ(gRec.opened, 1);
  EXPECT_EQ(gRec.closed, 1);

  // A device that takes half of each piece: the next piece starts where the taken bytes end.
  gRec.writes.clear();
  gRec.accept = 4096;
  EXPECT_EQ(ZynDioWave_play(wave), 0);
  // Nine writes take 4096 each, 36864 together, and the tenth is offered the last 3136.
  EXPECT_EQ(gRec.writes.size(), 10u);
  EXPECT_EQ(gRec.writes[9].size(), 3136u);
  gRec.accept = 0;  // a device that takes nothing ends the playing
  gRec.writes.clear();
  // Stopping after one piece that was not taken keeps the playing from going on for ever, and the
  // result is still 0.
  EXPECT_EQ(ZynDioWave_play(wave), 0);
  EXPECT_EQ(gRec.writes.size(), 1u);
  EXPECT_EQ(ZynDioWave_play(nullptr), -1);
  ZynDioWave_free(wave);
}

TEST(Stream, OpeningRefusesWhatNoDeviceCanTake) {
  zyndiotest::interp();
  EXPECT_EQ(ZynDioStream_open(0, 1, ZYNDIO_FORMAT_S16), nullptr);
  EXPECT_EQ(ZynDioStream_open(-5, 1, ZYNDIO_FORMAT_S16), nullptr);
  // A channel count of 0 is not refused like a rate of 0; the stream counts it as 1.
  ZynDioStream *s = ZynDioStream_open(8000, 0, ZYNDIO_FORMAT_S16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->callerChannels, 1);
  EXPECT_EQ(s->conv, nullptr);
  EXPECT_EQ(ZynDioStream_write(s, "", 0), 0);
  ZynDioStream_close(s);
  EXPECT_EQ(ZynDioStream_close(nullptr), 0);
}

}  // namespace
