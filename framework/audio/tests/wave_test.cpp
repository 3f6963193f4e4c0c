// Waves and the WAV reader: the header and chunk rules as one table of files made here, files
// written by Python's wave module, 24-bit data, claimed sizes beyond the file, and the buffer
// operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_support.h"
#include "zyndio_internal.h"

namespace {

using zyndiotest::le16;
using zyndiotest::Wav;

// Checks the WAV reader and the buffer operations against files built in memory, files written by
// Python, and small hand-made waves. load runs a byte vector through a memory channel and the
// reader and leaves the result code, the wave and the channel's position in a Loaded, whose
// destructor frees the wave even when an assertion ends the test early. The table test covers
// accepted and refused headers, and the tests after it look at sample bytes and buffer sizes. The
// WaveBuffer tests skip the reader and start from waves that a helper fills directly.
struct Loaded {
  int rc = 0;
  ZynDioWave *wave = nullptr;
  long long position = 0;  // of the channel afterwards
  ~Loaded() { ZynDioWave_free(wave); }
};

// Fills the caller's object instead of returning one, since a copied Loaded would free the same
// wave twice. The position is read before the close, while the channel still exists.
void load(const std::vector<uint8_t> &bytes, Loaded *out, int piece = 0) {
  zyndiotest::interp();
  Tcl_Channel c = zyndiotest::memoryChannel(bytes, piece);
  out->wave = ZynDioWave_new();
  out->rc = ZynDioWave_loadRiff(out->wave, c);
  out->position = Tcl_Tell(c);
  Tcl_Close(nullptr, c);
}

Wav stereo16(std::vector<int16_t> samples) {
  Wav w;
  w.channels = 2;
  w.rate = 44100;
  w.data = le16(samples);
  return w;
}

TEST(Wave, TheReaderByTable) {
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    int rc;
    // Refused files leave count and channels at 0, but bits keeps the header's value once the fmt
    // chunk has passed the format check: 4 for the 4-bit file, 0 for the one that is not PCM.
    int32_t count, channels, bits;
    long long position;  // -1: not checked
  };
  Wav longFmt = stereo16({1, 2, 3, 4});
  // Two more fmt bytes and two frames of 4 bytes put the end at 44 + 2 + 8 = 54.
  longFmt.extra = 2;
  Wav withFact = stereo16({5, 6});
  // The chunk adds 8 header bytes and 4 of body, so the one frame ends at 44 + 12 + 4 = 60.
  withFact.chunks = {{"fact", {1, 0, 0, 0}}};
  Wav withList = stereo16({5, 6});
  withList.chunks = {{"LIST", {'I', 'N', 'F', 'O'}}};
  Wav claimsMore;
  claimsMore.data = {1, 0, 2, 0, 3};  // 16-bit mono: two whole frames and a byte
  // Reading stops at the end of the file, 44 + 5 = 49, and the odd byte is not counted as a frame.
  claimsMore.dataSize = 1000;
  Wav bits0 = stereo16({1});
  bits0.bits = 0;
  Wav bits4 = stereo16({1});
  bits4.bits = 4;
  Wav channels0 = stereo16({1});
  channels0.channels = 0;
  Wav channels40000 = stereo16({1});
  // Read as signed 16 bits this is 40000 - 65536 = -25536.
  channels40000.channels = 40000;
  Wav float32 = stereo16({1});
  float32.format = 3;
  Wav empty = stereo16({});
  Wav negative = stereo16({1, 2});
  negative.dataSize = 0x80000000LL;
  Wav eightBit;
  eightBit.bits = 8;
  eightBit.data = {0x80, 0x01, 0xFF};
  std::vector<uint8_t> notRiff = {'R', 'I', 'F', 'X', 0, 0, 0, 0};
  std::vector<uint8_t> otherForm = stereo16({1}).bytes();
  std::memcpy(otherForm.data() + 8, "AVI ", 4);
  std::vector<uint8_t> cutHeader = stereo16({1}).bytes();
  // 30 bytes end inside the fmt body, which runs from offset 20 to 36.
  cutHeader.resize(30);
  Wav factPastTheEnd = stereo16({1});
  factPastTheEnd.chunks = {{"fact", {}}};
  std::vector<uint8_t> factFile = factPastTheEnd.bytes();
  // The fact header starts at 36, after 12 bytes of RIFF header and 24 of fmt chunk, so its size
  // field is at 40. Only 10 bytes follow that field, the data chunk's header and one sample.
  factFile[40] = 0xFF;  // the fact chunk claims 255 bytes and the file ends first

  Case cases[] = {
      {"44-byte header and one 16-bit stereo frame", stereo16({7, -7}).bytes(), 0, 1, 2, 16, 48},
      {"an 18-byte fmt chunk", longFmt.bytes(), 0, 2, 2, 16, 54},
      {"a fact chunk is skipped", withFact.bytes(), 0, 1, 2, 16, 60},
      {"a LIST chunk before the data", withList.bytes(), -1, 0, 0, 16, -1},
      {"data claimed beyond the file", claimsMore.bytes(), 0, 2, 1, 16, 49},
      {"0 bits per sample", bits0.bytes(), -1, 0, 0, 0, -1},
      {"4 bits per sample", bits4.bytes(), -1, 0, 0, 4, -1},
      {"0 channels", channels0.bytes(), -1, 0, 0, 16, -1},
      {"40000 channels (negative as 16 bits)", channels40000.bytes(), -1, 0, 0, 16, -1},
      {"a format other than PCM", float32.bytes(), -1, 0, 0, 0, -1},
      {"no data", empty.bytes(), -1, 0, 0, 16, -1},
      {"a data size above 2^31", negative.bytes(), -1, 0, 0, 16, -1},
      {"8-bit samples", eightBit.bytes(), 0, 3, 1, 8, 47},
      {"not RIFF", notRiff, -2, 0, 0, 0, -1},
      {"RIFF of another form", otherForm, -1, 0, 0, 0, -1},
      {"a header cut short", cutHeader, -1, 0, 0, 0, -1},
      {"a fact chunk running past the end", factFile, -1, 0, 0, 16, -1},
  };
  for (const Case &c : cases) {
    Loaded l;
    load(c.file, &l);
    EXPECT_EQ(l.rc, c.rc) << c.what;
    EXPECT_EQ(l.wave->count, c.count) << c.what;
    EXPECT_EQ(l.wave->channels, c.channels) << c.what;
    EXPECT_EQ(l.wave->bits, c.bits) << c.what;
    if (c.position >= 0) {
      EXPECT_EQ(l.position, c.position) << c.what;
    }
    if (c.rc == 0) {
      // The buffer is measured in 16-bit words even for 8-bit samples: three of them need at least
      // 6 bytes.
      EXPECT_GE(l.wave->bytes, uint64_t(c.count) * uint64_t(c.channels) * 2) << c.what;
    }
  }
}

TEST(Wave, SamplesArriveAsTheyLieInTheFile) {
  Loaded l;
  load(stereo16({1000, -1000, 32767, -32768}).bytes(), &l);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.wave->rate, 44100);
  EXPECT_EQ(std::vector<int16_t>(l.wave->samples, l.wave->samples + 4),
            (std::vector<int16_t>{1000, -1000, 32767, -32768}));

  // 8-bit data lies byte by byte from the start; the rest of the words are zero.
  Wav eight;
  eight.bits = 8;
  eight.data = {0x80, 0x01, 0xFF};
  Loaded e;
  load(eight.bytes(), &e);
  auto *bytes = reinterpret_cast<const uint8_t *>(e.wave->samples);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0x80, 1, 0xFF, 0, 0, 0}));
  EXPECT_EQ(ZynDioWave_play(e.wave), 0);
}

TEST(Wave, TwentyFourBitFilesFitTheirBufferAndAreNotPlayed) {
  // Three stereo frames of 3-byte samples: 18 bytes, more than 3 x 2 words.
  Wav w;
  w.channels = 2;
  w.bits = 24;
  // Each byte holds its place plus one, so the 18 read back below shows that the last byte
  // arrived.
  for (int i = 0; i < 18; i++) w.data.push_back(uint8_t(i + 1));
  Loaded l;
  load(w.bytes(), &l);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.wave->count, 3);
  EXPECT_GE(l.wave->bytes, 18u);
  auto *bytes = reinterpret_cast<const uint8_t *>(l.wave->samples);
  EXPECT_EQ(bytes[17], 18);
  EXPECT_EQ(ZynDioWave_play(l.wave), -1);
}

TEST(Wave, AHugeClaimCostsWhatTheFileHolds) {
  Wav w;
  w.dataSize = 0x7FFFFFFE;  // 2 GiB claimed, 10 bytes present
  w.data = le16({1, 2, 3, 4, 5});
  Loaded l;
  // Reads of 3 bytes end in the middle of 2-byte samples, so the reader has to carry on within a
  // sample.
  load(w.bytes(), &l, 3);  // a channel that hands out 3 bytes a read
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.wave->count, 5);
  EXPECT_LE(l.wave->bytes, 1u << 20);
  EXPECT_EQ(l.wave->samples[4], 5);

  // Larger than the first piece: the buffer grows as data arrives.
  Wav big;
  std::vector<int16_t> ramp(700000);
  // Values wrap at 16 bits and, 7 being odd, repeat only after 65536 samples, so a lost or doubled
  // piece shows at the end. The last is 4899993, which wraps to -15207.
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = int16_t(i * 7);
  big.data = le16(ramp);
  big.dataSize = 0x7FFFFFF0;
  Loaded b;
  load(big.bytes(), &b);
  ASSERT_EQ(b.rc, 0);
  ASSERT_EQ(b.wave->count, 700000);
  EXPECT_LT(b.wave->bytes, 4u << 20);
  EXPECT_EQ(b.wave->samples[699999], int16_t(699999 * 7));
}

TEST(Wave, FilesWrittenByPythonsWaveModule) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char dir[] = "/tmp/zyndio-wave-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/t.wav";
  struct Case {
    int channels, width, rate, frames;
  } cases[] = {{1, 2, 8000, 1000}, {2, 2, 44100, 777}, {1, 1, 11025, 300}};
  for (const Case &c : cases) {
    // Sample i of channel k: (i * 37 + k * 1000) mod the width's range, as signed 16 or unsigned 8.
    std::string script =
        "import wave,struct\n"
        "w=wave.open('" +
        path +
        "','wb')\n"
        "w.setnchannels(" +
        std::to_string(c.channels) +
        ")\n"
        "w.setsampwidth(" +
        std::to_string(c.width) +
        ")\n"
        "w.setframerate(" +
        std::to_string(c.rate) +
        ")\n"
        "f=bytearray()\n"
        "for i in range(" +
        std::to_string(c.frames) +
        "):\n"
        "  for k in range(" +
        std::to_string(c.channels) +
        "):\n"
        "    v=(i*37+k*1000)\n"
        "    f+=struct.pack('<h',(v%65536)-32768) if " +
        std::to_string(c.width) +
        "==2 else bytes([v%256])\n"
        "w.writeframes(bytes(f))\n"
        "w.close()\n";
    // The script uses single quotes only, so it can stand inside the shell's double quotes. A
    // machine without python3 fails the test here.
    std::string command = "python3 -c \"" + script + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    zyndiotest::interp();
    Tcl_Channel ch = Tcl_OpenFileChannel(nullptr, path.c_str(), "r", 0);
    ASSERT_NE(ch, nullptr);
    Tcl_SetChannelOption(nullptr, ch, "-translation", "binary");
    ZynDioWave *w = ZynDioWave_new();
    ASSERT_EQ(ZynDioWave_loadRiff(w, ch), 0);
    Tcl_Close(nullptr, ch);
    EXPECT_EQ(w->rate, c.rate);
    EXPECT_EQ(w->channels, c.channels);
    EXPECT_EQ(w->bits, c.width * 8);
    ASSERT_EQ(w->count, c.frames);
    auto *bytes = reinterpret_cast<const uint8_t *>(w->samples);
    for (int i = 0; i < c.frames; i++) {
      for (int k = 0; k < c.channels; k++) {
        // The same formula as in the script. Frame 0 of the second channel gives 1000 - 32768 =
        // -31768; frame 299 of the 8-bit file gives 11063 mod 256 = 55.
        int v = i * 37 + k * 1000;
        int index = i * c.channels + k;
        if (c.width == 2) {
          ASSERT_EQ(w->samples[index], v % 65536 - 32768) << i << "," << k;
        } else {
          ASSERT_EQ(bytes[index], v % 256) << i << "," << k;
        }
      }
    }
    ZynDioWave_free(w);
  }
  unlink(path.c_str());
  rmdir(dir);
}

// samples must hold whole frames: the count is their number divided by channels, and the copy
// writes all of them into a buffer resized to that count. channels may not be 0.
ZynDioWave *wave(int32_t rate, int32_t channels, int32_t bits, std::vector<int16_t> samples) {
  zyndiotest::interp();
  ZynDioWave *w = ZynDioWave_new();
  EXPECT_EQ(ZynDioWave_resize(w, int32_t(samples.size()) / channels, channels), 0);
  std::memcpy(w->samples, samples.data(), samples.size() * 2);
  w->rate = rate;
  w->bits = bits;
  return w;
}

TEST(WaveBuffer, ResizeKeepsFramesOrDropsThem) {
  ZynDioWave *w = wave(8000, 2, 16, {1, 2, 3, 4});
  ASSERT_EQ(ZynDioWave_resize(w, 4, 2), 0);
  EXPECT_EQ(std::vector<int16_t>(w->samples, w->samples + 8),
            (std::vector<int16_t>{1, 2, 3, 4, 0, 0, 0, 0}));
  ASSERT_EQ(ZynDioWave_resize(w, 1, 2), 0);
  EXPECT_EQ(w->samples[1], 2);
  ASSERT_EQ(ZynDioWave_resize(w, 2, 1), 0);  // another channel count: nothing kept
  EXPECT_EQ(w->samples[0], 0);
  EXPECT_EQ(w->count, 2);
  EXPECT_EQ(w->channels, 1);
  // A refused resize must leave buffer and count as they were, so the pointer is compared too.
  int16_t *before = w->samples;
  EXPECT_EQ(ZynDioWave_resize(w, -1, 1), -1);
  EXPECT_EQ(ZynDioWave_resize(w, 1, -1), -1);
  EXPECT_EQ(w->samples, before);
  EXPECT_EQ(w->count, 2);
  EXPECT_EQ(ZynDioWave_resize(nullptr, 1, 1), -1);
  ZynDioWave_free(w);
  ZynDioWave_free(nullptr);
}

TEST(WaveBuffer, ConcatCopyAndRescale) {
  ZynDioWave *a = wave(8000, 1, 16, {1, 2}), *b = wave(8000, 1, 16, {3});
  ZynDioWave *stereo = wave(8000, 2, 16, {1, 2}), *faster = wave(16000, 1, 16, {1});
  ZynDioWave *eight = wave(8000, 1, 8, {0x0201});
  EXPECT_EQ(ZynDioWave_concat(a, stereo), nullptr);
  EXPECT_EQ(ZynDioWave_concat(a, faster), nullptr);
  EXPECT_EQ(ZynDioWave_concat(a, eight), nullptr);
  // The text is that of the second refusal; the third, over the sample width, left it in place.
  EXPECT_STREQ(ZynDio_lastMessage(), "ZynDioWave_concat: sample rate mismatch (8000 != 16000)\n");
  ASSERT_EQ(ZynDioWave_concat(a, b), a);
  EXPECT_EQ(std::vector<int16_t>(a->samples, a->samples + 3), (std::vector<int16_t>{1, 2, 3}));

  ZynDioWave *copy = ZynDioWave_copy(a);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->samples, a->samples);
  EXPECT_EQ(copy->count, 3);
  EXPECT_EQ(copy->rate, 8000);
  EXPECT_EQ(copy->samples[2], 3);

  ZynDioWave *r = wave(8000, 1, 16, {-3, 3, 32767, -32768, 1000});
  // 65536 stands for a factor of 1. Toward zero means -3 becomes -1, where a right shift would
  // give -2.
  ZynDioWave_rescale(r, 32768);  // a half, toward zero
  EXPECT_EQ(std::vector<int16_t>(r->samples, r->samples + 5),
            (std::vector<int16_t>{-1, 1, 16383, -16384, 500}));
  // 16383 x 4 = 65532 and -16384 x 4 = -65536 both leave the 16-bit range.
  ZynDioWave_rescale(r, 65536 * 4);  // clamped to 16 bits
  EXPECT_EQ(r->samples[2], 32767);
  EXPECT_EQ(r->samples[3], -32768);
  // A factor of 0 would silence a 16-bit wave, so an unchanged word shows that nothing was done.
  ZynDioWave_rescale(eight, 0);  // 8-bit waves are left alone
  EXPECT_EQ(eight->samples[0], 0x0201);
  for (ZynDioWave *w : {a, b, stereo, faster, eight, copy, r}) ZynDioWave_free(w);
}

TEST(WaveBuffer, ResampleKeepsTheFramesItProduced) {
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); i++) tone[i] = int16_t(8000 * std::sin(i * 2 * M_PI / 16));
  ZynDioWave *w = wave(16000, 1, 16, tone);
  ASSERT_EQ(ZynDioWave_resample(w, 8000), 0);
  EXPECT_EQ(w->rate, 8000);
  // Half the frames, plus what the lead-out pushed through; not the 2048 frames of headroom.
  EXPECT_GE(w->count, 7900);
  EXPECT_LE(w->count, 8200);
  EXPECT_EQ(ZynDioWave_resample(w, 999), -1);
  // Set by hand, so that this time the wave's own rate is the one refused.
  w->rate = 500;
  EXPECT_EQ(ZynDioWave_resample(w, 8000), -1);
  EXPECT_STREQ(ZynDio_lastMessage(),
               "ZynDioWave_resample: invalid input/output sample rates (500, 8000)\n");
  ZynDioWave_free(w);
}

}  // namespace
