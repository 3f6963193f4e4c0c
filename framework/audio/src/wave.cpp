// Waves and the RIFF/WAVE reader. The reader's buffer grows as data arrives, so a header that
// claims more than the stream holds costs only what the stream holds.
#include <cstring>

#include "zyndio_internal.h"

namespace {

// The most loadRiff allocates before any sample data has arrived.
constexpr uint64_t kFirstPiece = 1u << 20;

// A short read and a read error both come out as false.
bool readFully(Tcl_Channel channel, void *buffer, Tcl_Size count) {
  return Tcl_Read(channel, static_cast<char *>(buffer), count) == count;
}

// Built byte by byte, so neither the host's byte order nor alignment matters: 44 AC 00 00 in hex
// gives 44100. Widening before the shift keeps the top byte out of a sign bit.
uint32_t le32(const uint8_t *b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t le16(const uint8_t *b) { return uint16_t(b[0] | b[1] << 8); }

// Reads and drops count bytes in small pieces; a short read ends it.
void skip(Tcl_Channel channel, uint64_t count) {
  char piece[64];
  while (count > 0) {
    Tcl_Size n = count < sizeof piece ? Tcl_Size(count) : Tcl_Size(sizeof piece);
    // The caller is not told of a short read; its own next read fails instead. A count of 100 is
    // read as 64 and 36.
    if (Tcl_Read(channel, piece, n) != n) return;
    count -= uint64_t(n);
  }
}

// Replaces the wave's samples with a block of bytes bytes.
void adopt(ZynDioWave *w, int16_t *samples, uint64_t bytes, int32_t count, int32_t channels) {
  // The wave takes ownership of the new block and the old one goes here, so whatever is wanted
  // from it must be copied before the call. Rate and bits are left to the caller.
  ZynDio_free(w->samples);
  w->samples = samples;
  w->bytes = bytes;
  w->count = count;
  w->channels = channels;
}

// Grows the reader's block to bytes; false, with the block freed, when memory runs out.
bool growTo(uint8_t **buffer, uint64_t bytes) {
  auto *larger = static_cast<uint8_t *>(zyndio::detail::attemptRealloc(*buffer, bytes));
  if (larger == nullptr) {
    // A failed resize leaves the old block allocated; freeing it here lets callers simply return.
    ZynDio_free(*buffer);
    *buffer = nullptr;
    return false;
  }
  *buffer = larger;
  return true;
}

// Counts 16-bit words whatever the wave's sample width, the size the bytes field promises. Both
// factors are widened first, and callers must rule out negative ones.
uint64_t wordBytes(int64_t count, int64_t channels) {
  return uint64_t(count) * uint64_t(channels) * 2u;
}

}  // namespace

extern "C" {

ZynDioWave *ZynDioWave_new(void) {
  return static_cast<ZynDioWave *>(ZynDio_alloc(sizeof(ZynDioWave)));
}

void ZynDioWave_free(ZynDioWave *wave) {
  if (wave == nullptr) return;
  ZynDio_free(wave->samples);
  ZynDio_free(wave);
}

int ZynDioWave_resize(ZynDioWave *wave, int32_t count, int32_t channels) {
  if (wave == nullptr) {
    ZynDio_message("ZynDioWave_resize: null wave given to resize\n");
    return -1;
  }
  if (count < 0 || channels < 0) {
    ZynDio_message("alloc: asked for negative size %d\n", count < 0 ? count : channels);
    return -1;
  }
  uint64_t bytes = wordBytes(count, channels);
  // The new block is filled before the old one is touched, so running out of memory leaves the
  // wave as it was.
  auto *samples = static_cast<int16_t *>(ZynDio_alloc(int64_t(bytes)));
  if (samples == nullptr) return -1;
  // Samples are carried over only under the same channel count, since another count would
  // interleave them differently. Growing a stereo wave from 100 to 250 frames keeps 100 x 2 x 2 =
  // 400 bytes.
  if (channels == wave->channels && wave->samples != nullptr) {
    uint64_t keep = wordBytes(count < wave->count ? count : wave->count, channels);
    if (keep > wave->bytes) keep = wave->bytes;
    std::memcpy(samples, wave->samples, keep);
  }
  adopt(wave, samples, bytes ? bytes : 1, count, channels);
  return 0;
}

// Appends to destination and returns it; on null nothing has changed. Both parts are copied before
// adopt frees the old block, so a wave can be appended to itself.
ZynDioWave *ZynDioWave_concat(ZynDioWave *destination, const ZynDioWave *source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (destination->channels != source->channels) {
    ZynDio_message("ZynDioWave_concat: channel count mismatch (%d != %d)\n", destination->channels,
                   source->channels);
    return nullptr;
  }
  if (destination->rate != source->rate) {
    ZynDio_message("ZynDioWave_concat: sample rate mismatch (%d != %d)\n", destination->rate,
                   source->rate);
    return nullptr;
  }
  // 8-bit samples lie byte by byte, others in words: appending needs one layout on both sides.
  if (destination->bits != source->bits) return nullptr;
  // Summed in 64 bits because the frame count of a wave must fit in 32.
  int64_t total = int64_t(destination->count) + source->count;
  if (total > INT32_MAX) return nullptr;
  int32_t ch = destination->channels;
  uint64_t bytes = wordBytes(total, ch);
  auto *samples = static_cast<uint8_t *>(ZynDio_alloc(int64_t(bytes)));
  if (samples == nullptr) return nullptr;
  // The block is sized in words even for 8-bit waves, but their samples are packed: 100 and 50
  // mono frames use the first 150 bytes of 300.
  uint64_t per = destination->bits == 8 ? 1 : 2;
  uint64_t head = uint64_t(destination->count) * uint64_t(ch) * per;
  uint64_t tail = uint64_t(source->count) * uint64_t(ch) * per;
  if (destination->samples) std::memcpy(samples, destination->samples, head);
  if (source->samples) std::memcpy(samples + head, source->samples, tail);
  adopt(destination, reinterpret_cast<int16_t *>(samples), bytes ? bytes : 1, int32_t(total), ch);
  return destination;
}

ZynDioWave *ZynDioWave_copy(const ZynDioWave *wave) {
  if (wave == nullptr) return nullptr;
  ZynDioWave *copy = ZynDioWave_new();
  if (copy == nullptr) return nullptr;
  *copy = *wave;
  // The record's copy brought the other wave's pointer along; clearing it keeps two waves from
  // owning one block.
  copy->samples = nullptr;
  if (wave->samples != nullptr) {
    copy->samples = static_cast<int16_t *>(ZynDio_alloc(int64_t(wave->bytes)));
    if (copy->samples == nullptr) {
      ZynDio_free(copy);
      return nullptr;
    }
    std::memcpy(copy->samples, wave->samples, wave->bytes);
  }
  return copy;
}

void ZynDioWave_rescale(ZynDioWave *wave, int32_t factor) {
  if (wave == nullptr || wave->bits != 16 || wave->samples == nullptr) return;
  uint64_t n = uint64_t(wave->count) * uint64_t(wave->channels);
  for (uint64_t i = 0; i < n; i++) {
    // The factor is a fraction of 65536, so 32768 halves. The product needs 64 bits: 20000 x
    // 131072 is past 31 bits, and its result of 40000 is clipped to 32767.
    int64_t v = int64_t(wave->samples[i]) * factor / 65536;
    wave->samples[i] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
}

int ZynDioWave_resample(ZynDioWave *wave, int32_t rate) {
  if (wave == nullptr) return -1;
  // Below 1000 a rate would become 0 in the whole kilohertz used next, and the input's is a
  // divisor.
  if (rate < 1000 || wave->rate < 1000) {
    ZynDio_message("ZynDioWave_resample: invalid input/output sample rates (%d, %d)\n", wave->rate,
                   rate);
    return -1;
  }
  int32_t up = rate / 1000, down = wave->rate / 1000, ch = wave->channels;
  // 2048 frames of headroom leave room for the lead-out. 16000 frames from 16 to 8 kHz get 8 x
  // 16000 / 16 + 2048 = 10048.
  int64_t frames = int64_t(up) * wave->count / down + 2048;
  int64_t capacity = frames * ch;
  // The filter is told its room as a 32-bit count of samples, so the whole buffer must fit in one.
  if (capacity > INT32_MAX) return -1;
  ZynDioRateConv *conv = ZynDioRateConv_new(up, down, ch);
  if (conv == nullptr) return -1;
  auto *out = static_cast<int16_t *>(ZynDio_alloc(capacity * 2));
  if (out == nullptr) {
    ZynDioRateConv_free(conv);
    return -1;
  }
  int32_t produced = 0;
  // Run after each input and again after the lead-out; it stops when the filter gives nothing or
  // the buffer is full.
  auto drain = [&] {
    int32_t n;
    while (produced < capacity &&
           (n = ZynDioRateConv_filter(conv, out + produced, int32_t(capacity) - produced)) > 0) {
      produced += n;
    }
  };
  const int16_t *in = wave->samples;
  int64_t left = int64_t(wave->count) * ch;
  while (left > 0 && produced < capacity) {
    int32_t taken = ZynDioRateConv_input(conv, in, left > INT32_MAX ? INT32_MAX : int32_t(left));
    if (taken <= 0) break;
    in += taken;
    left -= taken;
    drain();
  }
  // Comes after the last input, to bring out what the converter still holds. The wave's old
  // samples are the input, so they are replaced only once this is done.
  ZynDioRateConv_leadOut(conv);
  drain();
  ZynDioRateConv_free(conv);
  // The frames produced are the wave; the headroom beyond them is not audio.
  adopt(wave, out, uint64_t(capacity) * 2u, produced / ch, ch);
  // The rate asked for is recorded as given, though the ratio came from whole kilohertz: 22050
  // stays 22050 while the converter used 22.
  wave->rate = rate;
  return 0;
}

// Reads forward without seeking, 36 bytes on success. -2 means the stream does not begin with
// RIFF, -1 any later failure; the header may be partly filled by then.
int ZynDioWave_readHeader(ZynDioWaveHeader *header, Tcl_Channel channel) {
  if (header == nullptr || channel == nullptr) return -1;
  uint8_t b[20];
  if (!readFully(channel, b, 4) || std::memcmp(b, "RIFF", 4) != 0) return -2;
  if (!readFully(channel, b, 4)) return -1;
  header->riffSize = le32(b);
  if (!readFully(channel, b, 4) || std::memcmp(b, "WAVE", 4) != 0) return -1;
  if (!readFully(channel, b, 4) || std::memcmp(b, "fmt ", 4) != 0) return -1;
  if (!readFully(channel, b, 6)) return -1;
  header->fmtSize = le32(b);
  header->format = le16(b + 4);
  if (header->format != 1) {
    ZynDio_message("ZynDioWave_readHeader: unsupported sample format\n");
    return -1;
  }
  // With the two bytes of the format tag these make the 16 bytes of a basic fmt chunk; loadRiff
  // skips the rest of a longer one.
  if (!readFully(channel, b, 14)) return -1;
  // A count above 32767 turns negative here, and loadRiff then refuses it by its frame size.
  header->channels = int16_t(le16(b));
  header->rate = int32_t(le32(b + 2));
  header->byteRate = int32_t(le32(b + 6));
  header->blockAlign = le16(b + 10);
  header->bits = le16(b + 12);
  return 0;
}

int ZynDioWave_loadRiff(ZynDioWave *wave, Tcl_Channel channel) {
  if (wave == nullptr || channel == nullptr) return -1;
  ZynDioWaveHeader h;
  int rc = ZynDioWave_readHeader(&h, channel);
  if (rc != 0) return rc;
  wave->bits = h.bits;
  // A chunk size of 18 leaves 2 bytes to drop before the next chunk's id.
  if (h.fmtSize > 16) skip(channel, h.fmtSize - 16u);
  uint8_t id[4];
  for (;;) {
    if (!readFully(channel, id, 4)) return -1;
    if (std::memcmp(id, "data", 4) == 0) break;
    if (std::memcmp(id, "fact", 4) != 0) {
      ZynDio_message("ZynDioWave_loadRiff: unsupported chunk type \"%.4s\"\n",
                     reinterpret_cast<const char *>(id));
      return -1;
    }
    // The id's buffer is reused for the chunk's size.
    if (!readFully(channel, id, 4)) return -1;
    skip(channel, le32(id));
  }
  if (!readFully(channel, id, 4)) return -1;
  int32_t dataSize = int32_t(le32(id));
  int64_t frameSize = int64_t(h.bits / 8) * h.channels;
  // Sizes of 2 GB and more have turned negative and are refused, as are widths under 8 bits, whose
  // frame size is 0.
  if (dataSize <= 0 || frameSize <= 0) return -1;
  // A part of a frame at the end is not read: 10 bytes of 4-byte frames count as 2 frames.
  int64_t frameCount = dataSize / frameSize;
  wave->rate = h.rate;

  uint64_t expected = uint64_t(frameCount * frameSize);
  uint64_t capacity = expected < kFirstPiece ? (expected ? expected : 1) : kFirstPiece;
  auto *buffer = static_cast<uint8_t *>(ZynDio_alloc(int64_t(capacity)));
  if (buffer == nullptr) return -1;
  uint64_t got = 0;
  while (got < expected) {
    if (got == capacity) {
      // Doubles up to the claimed size: 3 MB of data is held in 1, then 2, then 3 MB.
      capacity = capacity * 2 < expected ? capacity * 2 : expected;
      if (!growTo(&buffer, capacity)) return -1;
    }
    uint64_t want = (capacity < expected ? capacity : expected) - got;
    Tcl_Size n = Tcl_Read(channel, reinterpret_cast<char *>(buffer + got), Tcl_Size(want));
    if (n <= 0) break;
    got += uint64_t(n);
    // A short read is taken as the end of the data.
    if (uint64_t(n) < want) break;
  }
  int64_t frames = int64_t(got) / frameSize;
  // Truncated data is reported but still loaded, with the whole frames that arrived.
  if (frames < frameCount) {
    ZynDio_message("ZynDioWave_loadRiff: got %d/%d samples (truncate)\n", int32_t(frames),
                   int32_t(frameCount));
  }
  // Whatever the sample width, the buffer holds frames x channels words too.
  uint64_t need = wordBytes(frames, h.channels);
  // Matters for 8-bit data: 1000 mono frames fill 1000 bytes but need 2000. For 16 bits the data
  // is already that long.
  if (need > capacity) {
    if (!growTo(&buffer, need)) return -1;
    capacity = need;
  }
  // Growing does not zero the new bytes, so everything past the data read is cleared here.
  std::memset(buffer + got, 0, capacity - got);
  adopt(wave, reinterpret_cast<int16_t *>(buffer), capacity, int32_t(frames), h.channels);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // The file's samples are little-endian; 8-bit ones have no order to change.
  if (h.bits == 16) ZynDio_swapShorts(wave->samples, int64_t(frames) * h.channels);
#endif
  return 0;
}

}  // extern "C"
