// The "bpg" format: only the file header, enough to report a picture's size (size probing); there
// is no pixel decoder. Whatever the header reading takes from the stream is pushed back.
#include "lumora/bpgcodec.h"
#include "lumoracodecs_internal.h"

using namespace lumoracodecs::detail;

namespace {

struct BpgHeader {
  int64_t width = 0, height = 0, depth = 0, extension = 0, picture = 0, end = 0;
  int64_t consumed = 0;
};

// Reads the header, keeping every byte (at most 26) to push back into the stream at the end.
class HeaderReader {
 public:
  explicit HeaderReader(ZynStream *s) : stream_(s) {}
  ~HeaderReader() {
    if (count_ > 0) ZynStream_unread(stream_, kept_, count_);
  }
  HeaderReader(const HeaderReader &) = delete;
  HeaderReader &operator=(const HeaderReader &) = delete;

  bool byte(uint8_t *b) {
    if (count_ >= int64_t(sizeof kept_) || readUpTo(stream_, b, 1) != 1) return false;
    kept_[count_++] = *b;
    return true;
  }
  // A number of 7-bit groups, at most 5 bytes; a byte 0x80 ends it at once with -1 (and sets
  // *early).
  bool number(int64_t *value, bool *early) {
    int64_t v = 0;
    *early = false;
    for (int i = 0; i < 5; i++) {
      uint8_t b = 0;
      if (!byte(&b)) return false;
      if (b == 0x80) {
        *value = -1;
        *early = true;
        return true;
      }
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  int64_t consumed() const { return count_; }

 private:
  ZynStream *stream_;
  uint8_t kept_[32];
  int64_t count_ = 0;
};

// The header's byte count, 0 when it is rejected.
int64_t readHeader(ZynStream *stream, BpgHeader *h) {
  HeaderReader r(stream);
  uint8_t fixed[6];
  for (uint8_t &b : fixed) {
    if (!r.byte(&b)) return 0;
  }
  if (fixed[0] != 0x42 || fixed[1] != 0x50 || fixed[2] != 0x47 || fixed[3] != 0xFB) return 0;
  h->depth = (fixed[4] & 15) + 8;
  bool early = false;
  if (!r.number(&h->width, &early) || early) return 0;
  if (!r.number(&h->height, &early) || !r.number(&h->picture, &early)) return 0;
  if ((fixed[5] & 8) && !r.number(&h->extension, &early)) return 0;
  h->consumed = r.consumed();
  h->end = h->picture == 0 ? 0 : h->consumed + h->extension + h->picture;
  return h->consumed;
}

}  // namespace

extern "C" {

LumoraFormat *LumoraBpg_register(LumoraFormatsDB *db) {
  LumoraFormat *f = LumoraFormatsDB_register(db, "bpg");
  LumoraFormat_setProbe(f, LumoraBpg_probe);
  LumoraFormat_setReader(f, LumoraBpg_read);
  return f;
}

int LumoraBpg_probe(ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return 0;
  BpgHeader h;
  return readHeader(stream, &h) > 0 ? 1 : 0;
}

int LumoraBpg_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  if (!LumoraDecoderState_getOptions(state) || !ZynStream_isReadable(stream)) return -1;
  BpgHeader h;
  if (readHeader(stream, &h) == 0) return -1;
  if (h.width <= 0 || h.height <= 0 || h.width > INT32_MAX || h.height > INT32_MAX) return -1;
  LumoraIntRect source{}, destination{};
  const int placed =
      placePicture(bitmap, state, int32_t(h.width), int32_t(h.height), &source, &destination);
  if (placed > 0) return LumoraBitmap_getVisibleHeight(bitmap);
  // No pixels can be produced.
  return -1;
}

}  // extern "C"
