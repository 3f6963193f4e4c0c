// The test double of the codec library's registration, with the netpbm test codec.
#include "test_codecs.h"

#include <string>

#include "lumora/colorspace.h"
#include "lumora_internal.h"

namespace lumoratest {

// Type 6 at 2 x 1 gives the header "P6\n2 1\n255\n" followed by the pixels as given. Their number
// is not checked against the size, which lets pnmWrite pass an empty vector to obtain the header
// alone.
std::vector<uint8_t> pnmBytes(int type, int32_t width, int32_t height,
                              const std::vector<uint8_t> &pixels) {
  std::string header = "P" + std::to_string(type) + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

int pnmProbe(ZynStream *stream) {
  uint8_t magic[2];
  if (ZynStream_readFully(stream, magic, 2) != 2) return 0;
  // The two bytes go back so that the reader, which checks the magic itself, finds the stream at
  // its start.
  ZynStream_unread(stream, magic, 2);
  return magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
}

namespace {

// A header number after blanks and comments; -1 when there is none or it is too large.
int32_t headerNumber(ZynStream *s) {
  int c = ZynStream_getByte(s);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') {
    // A comment runs to the end of its line. The test for a negative byte ends the skipping when
    // the stream runs out; the digit check below then returns -1.
    if (c == '#') {
      while (c >= 0 && c != '\n') c = ZynStream_getByte(s);
    }
    c = ZynStream_getByte(s);
  }
  if (c < '0' || c > '9') return -1;
  int64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    // Checked after every digit, so v never grows far beyond 16777216: the next multiplication
    // cannot overflow and the result fits 32 bits.
    if (v > (1 << 24)) return -1;
    c = ZynStream_getByte(s);
  }
  // The single blank that ends the number (it ends the header after maxval) is consumed.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' ? int32_t(v) : -1;
}

}  // namespace

int pnmRead(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  uint8_t magic[2];
  if (ZynStream_readFully(stream, magic, 2) != 2 || magic[0] != 'P') return -1;
  if (magic[1] != '5' && magic[1] != '6') return -1;
  const int32_t bpp = magic[1] == '5' ? 1 : 3;
  // Separate declarators are evaluated from left to right, so this reads width, height and maxval
  // in file order. The last call also takes the one blank after maxval, leaving the stream on the
  // first pixel byte.
  const int32_t w = headerNumber(stream), h = headerNumber(stream), maxval = headerNumber(stream);
  if (w < 1 || h < 1 || maxval != 255) return -1;
  LumoraDecoderState_setSize(state, float(w), float(h));
  // The size must be recorded before this callback is asked; a non-zero answer abandons the read.
  // The options are fetched afterwards, so changes the callback makes to them count in the
  // placement.
  if (LumoraDecoderState_notifySize(state) != 0) return -1;
  LumoraFormatOptions *o = LumoraDecoderState_getOptions(state);
  LumoraIntRect S, D;
  if (LumoraBitmap_computePlacement(bitmap, o, w, h, &S, &D) != 0) return -1;
  // A resizable bitmap takes on exactly the destination size, so the placement's offset no longer
  // applies and the picture starts at its origin.
  if (LumoraFormatOptions_isResizable(o)) {
    D.x = D.y = 0;
    if (LumoraBitmap_resize(bitmap, D.width, D.height) != 0) return -1;
  }
  // This is success, not failure: a bitmap without storage has its size by now and needs no
  // pixels, and an empty rectangle leaves nothing to draw.
  if (LumoraBitmap_hasNoStorage(bitmap) || LumoraIntRect_isEmpty(&S) || LumoraIntRect_isEmpty(&D)) {
    return 0;
  }
  Transformer *t = Transformer_new();
  if (!t) return -1;
  Transformer_setGeometry(t, w, h, D.width, D.height);
  Transformer_setViewport(t, S.x, S.y, S.width, S.height);
  Transformer_setColorModes(t, bpp == 1 ? LUMORA_MODE_GRAY : LUMORA_MODE_RGB,
                            LumoraBitmap_getColorMode(bitmap));
  Transformer_setTarget(t, bitmap, D.x, D.y);
  lumora::detail::applyOptions(t, o);
  std::vector<uint8_t> row(size_t(w) * size_t(bpp));
  int rc = 0;
  // Rows above the viewport are read and pushed as well, because the stream is sequential and the
  // transformer is set up with the full picture's geometry. Reading stops after the last row the
  // viewport needs; with S.y = 10 and S.height = 5 that is 15 rows, and later ones stay unread.
  for (int32_t y = 0; y < S.y + S.height && rc == 0; y++) {
    if (ZynStream_readFully(stream, row.data(), int64_t(row.size())) != int(row.size()) ||
        Transformer_pushLine(t, row.data()) != 0) {
      rc = -1;
    }
  }
  Transformer_release(t);
  return rc;
}

int pnmWrite(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *) {
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  const int32_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  const LumoraColorMode mode = LumoraBitmap_getColorMode(bitmap);
  const uint8_t *buffer = LumoraBitmap_getBuffer(bitmap);
  const bool gray = mode == LUMORA_MODE_GRAY;
  // Failures from here on travel through rc instead of returning, so that the unlock at the end is
  // reached in every case.
  int rc = buffer && w > 0 && h > 0 ? 0 : -1;
  if (rc == 0) {
    const std::vector<uint8_t> header = pnmBytes(gray ? 5 : 6, w, h, {});
    rc = ZynStream_write(stream, header.data(), int64_t(header.size())) == int64_t(header.size())
             ? 0
             : -1;
  }
  // A negative width is turned into 0 before the cast, since as an unsigned size it would be huge.
  // Gray bitmaps are written with one byte per pixel, all other modes as rgb.
  std::vector<uint8_t> row(size_t(w > 0 ? w : 0) * (gray ? 1 : 3));
  for (int32_t y = 0; y < h && rc == 0; y++) {
    const uint8_t *src = buffer + int64_t(y) * LumoraBitmap_getPitch(bitmap);
    if (LumoraColorSpace_convertPixels(row.data(), gray ? LUMORA_MODE_GRAY : LUMORA_MODE_RGB, src,
                                       mode, w, nullptr) != 0 ||
        ZynStream_write(stream, row.data(), int64_t(row.size())) != int64_t(row.size())) {
      rc = -1;
    }
  }
  LumoraBitmap_unlock(bitmap);
  return rc;
}

}  // namespace lumoratest

extern "C" int LumoraFormatsDB_registerBuiltins(LumoraFormatsDB *db) {
  for (const char *name : {"jpeg", "sjpeg", "webp", "png", "spng", "bmp", "svg", "gif", "bpg"}) {
    LumoraFormatsDB_register(db, name);
  }
  LumoraFormat *svg = LumoraFormatsDB_lookup(db, "svg");
  // LumoraFormat_setFlag returns the format, which lets the two calls nest. The lookup relies on
  // svg having been registered in the loop above.
  LumoraFormat_setFlag(LumoraFormat_setFlag(svg, LUMORA_FORMAT_VECTOR), LUMORA_FORMAT_ROTATES);
  LumoraFormat *pnm = LumoraFormatsDB_register(db, "pnm");
  LumoraFormat_setProbe(pnm, lumoratest::pnmProbe);
  LumoraFormat_setReader(pnm, lumoratest::pnmRead);
  LumoraFormat_setWriter(pnm, lumoratest::pnmWrite);
  return 0;
}
