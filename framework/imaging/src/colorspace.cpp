// Colour-space conversion. Runs between the 32-bit, 24-bit, gray and premultiplied layouts go
// through channel maps in one pass where the layouts allow it, and through a 256-pixel rgba
// intermediate on the stack otherwise; whole buffers add the YUV and 16-bit layouts. Nothing here
// allocates.
#include "lumora/colorspace.h"

#include <cmath>
#include <cstring>

#include "lumora_internal.h"
#include "zynsal/cpu.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using lumora::detail::ChannelMap;
using lumora::detail::channelMap;
using lumora::detail::flattenOver;
using lumora::detail::grayOverWhite;
using lumora::detail::luma;

namespace {

constexpr const char *kTag = "lumora::colorspace";
constexpr int32_t kChunk = 256;

// These modes have a bit-field layout from packed16 instead of a channel map, so callers test for
// them before choosing a path.
bool is16Bit(int32_t mode) { return mode >= 15 && mode <= 20; }

// Logs the refused mode and returns -1 in both branches, so a switch default can return the call
// directly.
int refuseMode(int32_t mode) {
  if (is16Bit(mode)) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "conversion to 16bpp output mode %d not yet implemented",
                 mode);
  } else {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "unsupported colormode %d", mode);
  }
  return -1;
}

// The memcpy allows any address, which 3-byte pixels need since their starts are not word aligned.
// The shifts applied to the result take byte 0 as the low eight bits, so they rely on
// little-endian order.
inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

#if defined(__x86_64__)
// Four pixels per byte shuffle. Returns how many pixels it did; the rest is the caller's. Loads of
// 16 bytes stay inside the source and stores write only the four destination pixels.
__attribute__((target("ssse3"))) int32_t mapPixelsSSSE3(uint8_t *dst, ChannelMap dm,
                                                        const uint8_t *src, ChannelMap sm,
                                                        int32_t count) {
  // For each output byte, order holds the index of the source byte to fetch. An entry of 0x80
  // makes the shuffle write zero, which is why the array starts out filled with it and fill can
  // then OR 255 into those places.
  alignas(16) int8_t order[16];
  alignas(16) uint8_t fill[16] = {};
  for (int k = 0; k < 16; k++) order[k] = int8_t(0x80);
  // Byte positions in a 4-byte pixel add up to 0 + 1 + 2 + 3 = 6, so subtracting the three colour
  // positions leaves the fourth. With red, green and blue at 1, 2 and 3 the result is 0. It is
  // used only when dm.bpp is 4.
  const int pad = 6 - dm.r - dm.g - dm.b;
  for (int p = 0; p < 4; p++) {
    int8_t *o = order + p * dm.bpp;
    o[dm.r] = int8_t(p * sm.bpp + sm.r);
    o[dm.g] = int8_t(p * sm.bpp + sm.g);
    o[dm.b] = int8_t(p * sm.bpp + sm.b);
    if (dm.bpp == 4) {
      if (sm.a >= 0 && dm.a >= 0) {
        o[pad] = int8_t(p * 4 + sm.a);
      } else {
        fill[p * 4 + pad] = 0xff;
      }
    }
  }
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(order));
  const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i *>(fill));
  int32_t i = 0;
  if (sm.bpp == 4 && dm.bpp == 4) {
    // Both loads finish before the stores, so converting a buffer onto itself reads the original
    // pixels. Up to seven pixels remain for the caller.
    for (; i + 8 <= count; i += 8) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * i));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i),
                       _mm_or_si128(_mm_shuffle_epi8(v0, m), f));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i + 16),
                       _mm_or_si128(_mm_shuffle_epi8(v1, m), f));
    }
  } else if (sm.bpp == 3 && dm.bpp == 4) {
    // 16-byte loads of 3-byte pixels: two pixels of the load must be spare at the end.
    for (; i + 6 <= count; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * i));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i),
                       _mm_or_si128(_mm_shuffle_epi8(v, m), f));
    }
  } else {
    // A 3-byte source needs the byte check as well as the pixel check. With count 8 there are 24
    // source bytes: the load at i = 0 ends at 16, but one at i = 4 would end at 28, so the loop
    // stops with four pixels done.
    const int64_t sourceBytes = int64_t(count) * sm.bpp;
    for (; i + 4 <= count && int64_t(i) * sm.bpp + 16 <= sourceBytes; i += 4) {
      const __m128i o = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + int64_t(i) * sm.bpp)), m);
      uint8_t *d = dst + int64_t(i) * 3;
      // Four 3-byte pixels are 12 bytes, written as 8 and then 4. A full 16-byte store would spill
      // four bytes past them, beyond the destination on the last group.
      _mm_storel_epi64(reinterpret_cast<__m128i *>(d), o);
      const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(o, 8)));
      memcpy(d + 8, &last, 4);
    }
  }
  return i;
}

// The 4-byte to 4-byte case with 32-byte shuffles (each 16-byte lane holds four whole pixels).
__attribute__((target("avx2"))) int32_t map32AVX2(uint8_t *dst, ChannelMap dm, const uint8_t *src,
                                                  ChannelMap sm, int32_t count) {
  // Does the work of mapPixelsSSSE3 on eight pixels per register. The padding entry is set to 0x80
  // explicitly here because order is not prefilled.
  alignas(32) int8_t order[32];
  alignas(32) uint8_t fill[32] = {};
  const int pad = 6 - dm.r - dm.g - dm.b;
  for (int p = 0; p < 8; p++) {
    const int lane = (p & 3) * 4;  // shuffles index within their own 16-byte lane
    int8_t *o = order + p * 4;
    o[dm.r] = int8_t(lane + sm.r);
    o[dm.g] = int8_t(lane + sm.g);
    o[dm.b] = int8_t(lane + sm.b);
    if (sm.a >= 0 && dm.a >= 0) {
      o[pad] = int8_t(lane + sm.a);
    } else {
      o[pad] = int8_t(0x80);
      fill[p * 4 + pad] = 0xff;
    }
  }
  const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i *>(order));
  const __m256i f = _mm256_load_si256(reinterpret_cast<const __m256i *>(fill));
  int32_t i = 0;
  // Takes two registers per turn, so the result is count rounded down to a multiple of 16.
  // mapPixels offers the remainder to the narrower version.
  for (; i + 16 <= count; i += 16) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 4 * i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 4 * i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 4 * i),
                        _mm256_or_si256(_mm256_shuffle_epi8(v0, m), f));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 4 * i + 32),
                        _mm256_or_si256(_mm256_shuffle_epi8(v1, m), f));
  }
  return i;
}

// Queried once during static initialisation. Until then both flags read as false, and mapPixels
// simply runs its scalar loops.
const bool kHaveSSSE3 = ZynCPU_hasSSSE3() != 0;
const bool kHaveAVX2 = ZynCPU_hasAVX2() != 0;
#endif

// Pixels of one channel map into another: colours through both maps, alpha from the source (255
// without one) where the destination has one, and 255 in the padding of padded destinations.
void mapPixels(uint8_t *dst, ChannelMap dm, const uint8_t *src, ChannelMap sm, int32_t count) {
#if defined(__x86_64__)
  // Each stage advances both pointers and lowers count, so the next one sees only what is left.
  // For 45 four-byte pixels this stage takes 32, the SSSE3 stage 8 of the remaining 13, and the
  // scalar loop the last 5.
  if (kHaveAVX2 && sm.bpp == 4 && dm.bpp == 4 && count >= 16) {
    const int32_t done = map32AVX2(dst, dm, src, sm, count);
    dst += int64_t(done) * 4;
    src += int64_t(done) * 4;
    count -= done;
  }
  if (kHaveSSSE3 && count >= 8) {
    const int32_t done = mapPixelsSSSE3(dst, dm, src, sm, count);
    dst += int64_t(done) * dm.bpp;
    src += int64_t(done) * sm.bpp;
    count -= done;
  }
#endif
  if (sm.bpp == 4 && dm.bpp == 4) {
    // Without source alpha sm.a is negative and so is sa. The conditional in the loop keeps it
    // from being used as a shift count, which would be undefined.
    const int sr = sm.r * 8, sg = sm.g * 8, sb = sm.b * 8, sa = sm.a * 8;
    const int dr = dm.r * 8, dg = dm.g * 8, db = dm.b * 8;
    // The one byte of the destination that is neither red, green nor blue: alpha or padding.
    const int da = (6 - dm.r - dm.g - dm.b) * 8;
    const bool srcAlpha = sm.a >= 0, dstAlpha = dm.a >= 0;
    for (int32_t i = 0; i < count; i++) {
      const uint32_t v = load32(src + 4 * i);
      // Moves each channel through the low byte. If red and blue trade bytes 0 and 2 and alpha
      // stays at 3, 0x40302010 becomes 0x40102030.
      uint32_t out = ((v >> sr) & 0xff) << dr | ((v >> sg) & 0xff) << dg | ((v >> sb) & 0xff) << db;
      out |= (srcAlpha && dstAlpha ? (v >> sa) & 0xff : 0xffu) << da;
      store32(dst + 4 * i, out);
    }
    return;
  }
  if (sm.bpp == 3 && dm.bpp == 4) {
    const int dr = dm.r * 8, dg = dm.g * 8, db = dm.b * 8, da = (6 - dm.r - dm.g - dm.b) * 8;
    // A four-byte load at pixel i also reads the first byte of pixel i + 1, so the last pixel has
    // to be left to the bytewise loop below.
    int32_t i = 0;
    // Four-byte loads as long as a whole word lies inside the source.
    for (; i + 1 < count; i++) {
      const uint32_t v = load32(src + 3 * i);
      const uint32_t r = (v >> (sm.r * 8)) & 0xff, g = (v >> (sm.g * 8)) & 0xff,
                     b = (v >> (sm.b * 8)) & 0xff;
      store32(dst + 4 * i, r << dr | g << dg | b << db | 0xffu << da);
    }
    for (; i < count; i++) {
      const uint8_t *s = src + 3 * i;
      store32(dst + 4 * i, uint32_t(s[sm.r]) << dr | uint32_t(s[sm.g]) << dg |
                               uint32_t(s[sm.b]) << db | 0xffu << da);
    }
    return;
  }
  for (int32_t i = 0; i < count; i++) {
    const uint8_t *s = src + sm.bpp * i;
    uint8_t *d = dst + dm.bpp * i;
    // All channels are read before the first write, so a pixel can be rewritten at its own address
    // even when red and blue change places.
    const uint8_t r = s[sm.r], g = s[sm.g], b = s[sm.b];
    const uint8_t a = sm.a >= 0 ? s[sm.a] : 255;
    d[dm.r] = r, d[dm.g] = g, d[dm.b] = b;
    if (dm.bpp == 4) d[6 - dm.r - dm.g - dm.b] = dm.a >= 0 ? a : 255;
  }
}

// Gray from a mapped source; with alpha flattened over white.
void grayPixels(uint8_t *dst, const uint8_t *src, ChannelMap sm, int32_t count) {
  // A source without alpha may have 3 or 4 bytes per pixel, hence the sm.bpp stride. The code
  // after this branch steps by 4, since it handles only maps with alpha.
  if (sm.a < 0) {
    for (int32_t i = 0; i < count; i++) {
      const uint8_t *s = src + sm.bpp * i;
      dst[i] = luma(s[sm.r], s[sm.g], s[sm.b]);
    }
    return;
  }
  int32_t i = 0;
  while (i < count) {
    // Runs of opaque pixels take the plain weighted sum, which the compiler vectorises.
    int32_t n = count - i < 16 ? count - i : 16;
    uint32_t opaque = 0xff;
    // The AND stays 0xff only if all n alphas are 255. A single 254 turns it into 0xfe and sends
    // the whole run of up to 16 pixels through the blend with white.
    for (int32_t k = 0; k < n; k++) opaque &= src[4 * (i + k) + sm.a];
    if (opaque == 0xff) {
      for (int32_t k = 0; k < n; k++) {
        const uint8_t *s = src + 4 * (i + k);
        dst[i + k] = luma(s[sm.r], s[sm.g], s[sm.b]);
      }
    } else {
      for (int32_t k = 0; k < n; k++) {
        const uint8_t *s = src + 4 * (i + k);
        dst[i + k] = grayOverWhite(luma(s[sm.r], s[sm.g], s[sm.b]), s[sm.a]);
      }
    }
    i += n;
  }
}

void swapRedBlue(uint8_t *p, int32_t count, int32_t bpp) {
  for (int32_t i = 0; i < count; i++, p += bpp) {
    const uint8_t t = p[0];
    p[0] = p[2];
    p[2] = t;
  }
}

// Rearranges rgba pixels in place into a 32-bit mode (the pack rules of those modes).
void rearrangeFromRGBA(uint8_t *p, int32_t mode, int32_t count) {
  switch (mode) {
    case 1:
    case 5:
    case 27:
      return;
    case 2:
    case 6:
      swapRedBlue(p, count, 4);
      return;
    case 3:
    case 7:
      // On little-endian words this rotation turns the bytes r, g, b, a into a, r, g, b:
      // 0x40302010 becomes 0x30201040.
      for (int32_t i = 0; i < count; i++, p += 4) store32(p, load32(p) << 8 | load32(p) >> 24);
      return;
    case 4:
    case 8:
      // Reversing the word turns r, g, b, a into a, b, g, r.
      for (int32_t i = 0; i < count; i++, p += 4) store32(p, __builtin_bswap32(load32(p)));
      return;
    case 9:
    case 10:
      for (int32_t i = 0; i < count; i++, p += 4) {
        // Premultiplying truncates: 200 at alpha 128 gives 25600 / 255 = 100, and unpackToRGBA
        // later returns 199 for it, so a round trip can lose a step. The rotation for mode 10 must
        // come last because the multiplications expect alpha at p[3].
        const uint32_t a = p[3];
        p[0] = uint8_t(p[0] * a / 255);
        p[1] = uint8_t(p[1] * a / 255);
        p[2] = uint8_t(p[2] * a / 255);
        if (mode == 10) store32(p, load32(p) << 8 | load32(p) >> 24);
      }
      return;
    default:
      return;
  }
}

// Flattens rgba pixels over colour in place and makes them opaque.
void flattenRGBA(uint8_t *p, int32_t count, const uint8_t *bg) {
  // bg holds red, green and blue in that order. Alpha is read before p[3] is overwritten, and
  // opaque pixels are left untouched.
  for (int32_t i = 0; i < count; i++, p += 4) {
    const uint32_t a = p[3];
    if (a != 255) {
      p[0] = flattenOver(p[0], a, bg[0]);
      p[1] = flattenOver(p[1], a, bg[1]);
      p[2] = flattenOver(p[2], a, bg[2]);
      p[3] = 255;
    }
  }
}

// Limits gray output to layouts with straight colours. Premultiplied modes are left out because
// grayPixels would treat their already scaled colours as full ones. Both conversionSupported and
// convertPixels ask this, so their answers for gray agree.
bool grayableSource(int32_t mode) { return (mode >= 1 && mode <= 8) || mode == 11 || mode == 12; }

// ---- 16-bit layouts ----

struct Packed16 {
  // Shifts give the position of each field's lowest bit in the 16-bit word, and bits give its
  // width.
  int8_t redShift, greenShift, blueShift;
  int8_t redBits, greenBits, blueBits;
};

// The default serves mode 20, but RGBWriter also calls this for modes that are not 16-bit. The
// value it gets then is ignored, because put reads it only when sixteen is set.
Packed16 packed16(int32_t mode) {
  switch (mode) {
    case 15:
      return {11, 5, 0, 5, 6, 5};
    case 16:
      return {0, 5, 11, 5, 6, 5};
    case 17:
      return {10, 5, 0, 5, 5, 5};
    case 18:
      return {0, 5, 10, 5, 5, 5};
    case 19:
      return {8, 4, 0, 4, 4, 4};
    default:
      return {0, 4, 8, 4, 4, 4};
  }
}

// Keeps the top bits of each channel and drops the rest. In mode 15, red 255, green 128 and blue 8
// become 31, 32 and 1, which combine to 0xFC01.
inline uint16_t pack16(const Packed16 &f, uint32_t r, uint32_t g, uint32_t b) {
  return uint16_t((r >> (8 - f.redBits)) << f.redShift | (g >> (8 - f.greenBits)) << f.greenShift |
                  (b >> (8 - f.blueBits)) << f.blueShift);
}

// Repeats the top bits of the field in the low end, so the largest field reaches 255: 31 gives 248
// | 7. Any width other than 6 is treated as 5, so 4-bit fields must not come here; convertImage
// calls it only for modes 15 to 18.
inline uint8_t widen(uint32_t field, int bits) {
  return uint8_t(bits == 6 ? (field << 2 | field >> 4) : (field << 3 | field >> 2));
}

// One rgb pixel written into a destination of a channel map or a 16-bit layout.
struct RGBWriter {
  // Members are initialised in declaration order. The initialiser of bpp reads sixteen and map, so
  // it must stay after them.
  ChannelMap map;
  bool sixteen;
  Packed16 f;
  int32_t bpp;
  // The premultiplied modes have no channel map of their own here.
  explicit RGBWriter(int32_t mode)
      : map(channelMap(mode)),
        sixteen(is16Bit(mode)),
        f(packed16(mode)),
        bpp(sixteen                   ? 2
            : mode == 9 || mode == 10 ? 0
                                      : map.bpp) {}
  // A bpp of 0 marks a mode put cannot write. Callers must check this first, since put itself does
  // not.
  bool valid() const { return bpp > 0; }
  void put(uint8_t *d, uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
    if (sixteen) {
      const uint16_t w = pack16(f, r, g, b);
      // The low byte goes first whatever the host order, matching how convertImage reads 16-bit
      // sources. Alpha has no place in these layouts and is dropped.
      d[0] = uint8_t(w), d[1] = uint8_t(w >> 8);
      return;
    }
    d[map.r] = r, d[map.g] = g, d[map.b] = b;
    if (map.bpp == 4) d[6 - map.r - map.g - map.b] = map.a >= 0 ? a : 255;
  }
};

// ---- YUV ----

struct YUVTables {
  // Four blocks of 256 entries: red from v, green from u, green from v, blue from u. Tables passed
  // in by callers must have the same order, because yuvToRGB indexes them with fixed offsets.
  int16_t t[4 * 256];
  YUVTables() {
    const float k[4] = {1.402f, -0.34414f, -0.71414f, 1.772f};
    for (int block = 0; block < 4; block++) {
      // Chroma is centred on 128, where each entry is 0, and the products are cut toward zero. For
      // v = 255 the red entry is 127 * 1.402 = 178.
      for (int v = 0; v < 256; v++) t[block * 256 + v] = int16_t(float(v - 128) * k[block]);
    }
  }
};

const YUVTables kYUV;

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Luma is used unscaled and the chroma terms are added to it. With the default tables, y 100, u
// 128 and v 228 give red 100 + 140 = 240, green 100 - 71 = 29 and blue 100. Sums outside 0 to 255
// are clamped.
inline void yuvToRGB(const int16_t *t, int32_t y, int32_t u, int32_t v, uint8_t *r, uint8_t *g,
                     uint8_t *b) {
  *r = clamp255(y + t[v]);
  *g = clamp255(y + t[256 + u] + t[512 + v]);
  *b = clamp255(y + t[768 + u]);
}

// Source rows are taken as tightly packed, with no source pitch. A partial group at the end of a
// row still occupies its full bytes, so a width of 5 needs 12 bytes in YUV422 and 15 in YUV444.
int convertPackedYUV(const uint8_t *src, int32_t mode, uint8_t *dst, const RGBWriter &out,
                     int32_t dstPitch, int32_t width, int32_t height, const int16_t *t) {
  // Bytes of one source row: groups of 4 per 2 pixels, 3 per pixel, or 6 per 4 pixels.
  const uint64_t rowBytes = mode == LUMORA_MODE_YUV422   ? uint64_t((width + 1) / 2) * 4
                            : mode == LUMORA_MODE_YUV444 ? uint64_t(width) * 3
                                                         : uint64_t((width + 3) / 4) * 6;
  for (int32_t y = 0; y < height; y++) {
    const uint8_t *s = src + rowBytes * uint64_t(y);
    uint8_t *d = dst + int64_t(dstPitch) * y;
    for (int32_t x = 0; x < width; x++) {
      int32_t luma, u, v;
      if (mode == LUMORA_MODE_YUV422) {
        const uint8_t *g = s + (x / 2) * 4;
        // A group is u, y0, v, y1, so even pixels take byte 1 and odd pixels byte 3, while both
        // share the chroma.
        u = g[0], v = g[2], luma = g[1 + 2 * (x & 1)];
      } else if (mode == LUMORA_MODE_YUV444) {
        luma = s[3 * x], u = s[3 * x + 1], v = s[3 * x + 2];
      } else {
        const uint8_t *g = s + (x / 4) * 6;
        // Luma sits around the chroma bytes 0 and 3 of each group. Pixel 6 falls in the second
        // group with x & 3 = 2, so its luma is byte 6 + 4 = 10 of the row.
        static const int kLuma[4] = {1, 2, 4, 5};
        u = g[0], v = g[3], luma = g[kLuma[x & 3]];
      }
      uint8_t r, gr, b;
      yuvToRGB(t, luma, u, v, &r, &gr, &b);
      out.put(d + out.bpp * x, r, gr, b, 255);
    }
  }
  return 0;
}

// Modes that both unpackToRGBA and packFromRGBA accept. A mode added to those switches has to be
// added here too, or conversionSupported will deny it.
bool unpackable(int32_t mode) { return (mode >= 1 && mode <= 14) || mode == LUMORA_MODE_CMYK; }

}  // namespace

// Answers for convertPixels, not for convertImage, which also reads YUV and 16-bit layouts that
// are rejected here. Gray destinations come first because they accept fewer sources than the
// general rgba route.
bool lumora::detail::conversionSupported(int32_t destinationMode, int32_t sourceMode) {
  if (destinationMode == sourceMode) return true;
  if (destinationMode == LUMORA_MODE_GRAY || destinationMode == LUMORA_MODE_GRAY_ALPHA) {
    return grayableSource(sourceMode);
  }
  if (!unpackable(sourceMode)) return false;
  return unpackable(destinationMode);
}

extern "C" {

// The table belongs to the library and has static storage, so callers must not free it.
const int16_t *LumoraColorSpace_defaultYUVTables(void) { return kYUV.t; }

// Null pointers fail even when count is 0. Layouts without alpha come out with 255, and a refused
// mode leaves rgba untouched.
int LumoraColorSpace_unpackToRGBA(uint8_t *rgba, const uint8_t *source, LumoraColorMode sourceMode,
                                  int32_t count) {
  if (!rgba || !source) return -1;
  if (count <= 0) return 0;
  switch (sourceMode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 12:
      mapPixels(rgba, channelMap(1), source, channelMap(sourceMode), count);
      return 0;
    case 9:
    case 10:
      // Mapping to rgba first puts alpha at p[3] for both modes, so one loop can undo the
      // premultiplication.
      mapPixels(rgba, channelMap(1), source, channelMap(sourceMode), count);
      for (int32_t i = 0; i < count; i++) {
        uint8_t *p = rgba + 4 * i;
        const uint32_t a = p[3];
        // A zero alpha would divide by zero, and its colour cannot be recovered, so the pixel
        // becomes transparent black.
        if (a == 0) {
          p[0] = p[1] = p[2] = 0;
        } else if (a != 255) {
          // Premultiplied data has no colour above its alpha; a damaged pixel is capped.
          for (int c = 0; c < 3; c++) {
            // A value of 100 at alpha 128 gives 25500 / 128 = 199. A value of 200 at alpha 100
            // would give 510 and is held at 255.
            const uint32_t v = p[c] * 255u / a;
            p[c] = uint8_t(v > 255 ? 255 : v);
          }
        }
      }
      return 0;
    case 13:
      // Multiplying by 0x010101 copies the gray byte into red, green and blue: 0x40 becomes
      // 0x404040.
      for (int32_t i = 0; i < count; i++)
        store32(rgba + 4 * i, source[i] * 0x010101u | 0xff000000u);
      return 0;
    case 14:
      for (int32_t i = 0; i < count; i++) {
        store32(rgba + 4 * i, source[2 * i] * 0x010101u | uint32_t(source[2 * i + 1]) << 24);
      }
      return 0;
    case 27:
      for (int32_t i = 0; i < count; i++) {
        const uint8_t *s = source + 4 * i;
        // The fourth sample scales the other three: 255 keeps them, 0 gives black, and 200 with
        // 128 gives 100.
        const uint32_t k = s[3];
        uint8_t *p = rgba + 4 * i;
        p[0] = uint8_t(s[0] * k / 255), p[1] = uint8_t(s[1] * k / 255);
        p[2] = uint8_t(s[2] * k / 255), p[3] = 255;
      }
      return 0;
    default:
      return refuseMode(sourceMode);
  }
}

int LumoraColorSpace_packFromRGBA(uint8_t *destination, LumoraColorMode destinationMode,
                                  const uint8_t *rgba, int32_t count) {
  if (!destination || !rgba) return -1;
  if (count <= 0) return 0;
  switch (destinationMode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 27:
      // The rearrangement works in place, so the pixels are copied first. When destination is rgba
      // itself the copy is skipped and the caller's buffer is changed.
      if (destination != rgba) memmove(destination, rgba, size_t(count) * 4);
      rearrangeFromRGBA(destination, destinationMode, count);
      return 0;
    case 11:
    case 12:
      mapPixels(destination, channelMap(destinationMode), rgba, channelMap(1), count);
      return 0;
    case 13:
      // One gray byte cannot carry alpha, so it is blended over white here. Mode 14 below stores
      // alpha beside the gray and skips the blend.
      for (int32_t i = 0; i < count; i++) {
        const uint8_t *p = rgba + 4 * i;
        destination[i] = grayOverWhite(luma(p[0], p[1], p[2]), p[3]);
      }
      return 0;
    case 14:
      for (int32_t i = 0; i < count; i++) {
        const uint8_t *p = rgba + 4 * i;
        destination[2 * i] = luma(p[0], p[1], p[2]);
        destination[2 * i + 1] = p[3];
      }
      return 0;
    default:
      return refuseMode(destinationMode);
  }
}

// Tries the cheapest route first: plain copy, direct gray, one mapPixels pass, unpacking inside
// the destination, then stack chunks. colour is null or three bytes in red, green, blue order;
// gray destinations ignore it and use white.
int LumoraColorSpace_convertPixels(uint8_t *destination, LumoraColorMode destinationMode,
                                   const uint8_t *source, LumoraColorMode sourceMode, int32_t count,
                                   const uint8_t *colour) {
  if (!destination || !source) return -1;
  if (count <= 0) return 0;
  if (destinationMode == sourceMode) {
    const int32_t bpp = LumoraColorMode_bytesPerPixel(sourceMode);
    if (bpp > 0) memmove(destination, source, size_t(count) * size_t(bpp));
    return 0;
  }
  if (destinationMode == LUMORA_MODE_GRAY) {
    if (!grayableSource(sourceMode)) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "unsupported %d to grayscale conversion", sourceMode);
      return -1;
    }
    grayPixels(destination, source, channelMap(sourceMode), count);
    return 0;
  }
  if (destinationMode == LUMORA_MODE_GRAY_ALPHA) {
    if (!grayableSource(sourceMode)) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "unsupported %d to gray-alpha conversion", sourceMode);
      return -1;
    }
    const ChannelMap sm = channelMap(sourceMode);
    for (int32_t i = 0; i < count; i++) {
      const uint8_t *s = source + sm.bpp * i;
      destination[2 * i] = luma(s[sm.r], s[sm.g], s[sm.b]);
      destination[2 * i + 1] = sm.a >= 0 ? s[sm.a] : 255;
    }
    return 0;
  }
  const bool sourceAlpha = LumoraColorMode_hasAlpha(sourceMode);
  const bool destinationAlpha = LumoraColorMode_hasAlpha(destinationMode);
  const ChannelMap sm = channelMap(sourceMode), dm = channelMap(destinationMode);
  // Premultiplied modes have a map but are not plain: their colours must be divided or multiplied
  // by alpha, which mapPixels does not do.
  const bool plainSource = sm.bpp > 0 && sourceMode != 9 && sourceMode != 10;
  const bool plainDestination = dm.bpp > 0 && destinationMode != 9 && destinationMode != 10;
  // Straight pixels between plain layouts move in one pass, unless alpha must be flattened.
  if (plainSource && plainDestination && (destinationAlpha || !sourceAlpha || !colour)) {
    mapPixels(destination, dm, source, sm, count);
    return 0;
  }
  // Alpha dropped into the padded and 24-bit layouts: over the caller's colour when one is given,
  // else the colours stay as they are. The four samples of cmyk take the rgba bytes as they are.
  const bool flatten =
      colour && sourceAlpha && !destinationAlpha && destinationMode != LUMORA_MODE_CMYK;
  if (LumoraColorMode_bytesPerPixel(destinationMode) == 4) {
    // The destination pixels are as wide as rgba, so they serve as the intermediate. A narrower
    // source must not share this memory: the first gray pixel writes four bytes and would
    // overwrite source bytes 1 to 3 before they are read.
    if (LumoraColorSpace_unpackToRGBA(destination, source, sourceMode, count) != 0) return -1;
    if (flatten) {
      flattenRGBA(destination, count, colour);
    } else if (!destinationAlpha && destinationMode != LUMORA_MODE_CMYK) {
      // rearrangeFromRGBA carries the fourth byte along unchanged, so it has to be 255 before that
      // call.
      for (int32_t i = 0; i < count; i++) destination[4 * i + 3] = 255;  // the padding byte
    }
    rearrangeFromRGBA(destination, destinationMode, count);
    return 0;
  }
  uint8_t rgba[kChunk * 4];
  const int32_t sourceBytes = LumoraColorMode_bytesPerPixel(sourceMode);
  const int32_t destinationBytes = LumoraColorMode_bytesPerPixel(destinationMode);
  // 600 pixels run as 256, 256 and 88. The modes are the same for each chunk, so a refusal comes
  // on the first one, before anything is written.
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t n = count - done < kChunk ? count - done : kChunk;
    if (LumoraColorSpace_unpackToRGBA(rgba, source + int64_t(done) * sourceBytes, sourceMode, n) !=
        0) {
      return -1;
    }
    if (flatten) flattenRGBA(rgba, n, colour);
    if (LumoraColorSpace_packFromRGBA(destination + int64_t(done) * destinationBytes,
                                      destinationMode, rgba, n) != 0) {
      return -1;
    }
  }
  return 0;
}

// Converts output rows y0 up to but not including y1, so an image can be done in bands.
// destination points to row 0 of the whole image, not to the band. Height is scaled by picking the
// nearest earlier source row; width is not scaled.
int LumoraColorSpace_convertPlanarYUV(const uint8_t *yPlane, int32_t yPitch, const uint8_t *uPlane,
                                      const uint8_t *vPlane, int32_t chromaPitch,
                                      int32_t sourceWidth, int32_t sourceHeight,
                                      uint8_t *destination, LumoraColorMode destinationMode,
                                      int32_t destinationPitch, int32_t outputHeight, int32_t y0,
                                      int32_t y1, const int16_t *yuvTables) {
  const RGBWriter out(destinationMode);
  if (!yPlane || !uPlane || !vPlane || !destination || !out.valid()) return -1;
  if (sourceWidth <= 0 || sourceHeight <= 0 || outputHeight <= 0) return 0;
  if (y0 < 0) y0 = 0;
  if (y1 > outputHeight) y1 = outputHeight;
  const int16_t *t = yuvTables ? yuvTables : kYUV.t;
  // Starting at -1 makes the first row of each call convert from the source, so a band never
  // copies from a row above it that another call may not have written yet.
  int64_t previous = -1;
  for (int32_t y = y0; y < y1; y++) {
    // Four source rows stretched to eight make output row 5 read row 20 / 8 = 2. The 64-bit
    // product cannot overflow, and clipping y1 to outputHeight keeps the result below
    // sourceHeight.
    const int64_t row = int64_t(y) * sourceHeight / outputHeight;
    uint8_t *d = destination + int64_t(destinationPitch) * y;
    if (row == previous) {
      memcpy(d, d - destinationPitch, size_t(sourceWidth) * size_t(out.bpp));
      continue;
    }
    previous = row;
    const uint8_t *ys = yPlane + int64_t(yPitch) * row;
    // Chroma has half the resolution both ways: luma rows 2 and 3 share chroma row 1, and x / 2
    // does the same across.
    const uint8_t *us = uPlane + int64_t(chromaPitch) * (row / 2);
    const uint8_t *vs = vPlane + int64_t(chromaPitch) * (row / 2);
    for (int32_t x = 0; x < sourceWidth; x++) {
      uint8_t r, g, b;
      yuvToRGB(t, ys[x], us[x / 2], vs[x / 2], &r, &g, &b);
      out.put(d + out.bpp * x, r, g, b, 255);
    }
  }
  return 0;
}

int LumoraColorSpace_convertImage(const uint8_t *source, LumoraColorMode sourceMode,
                                  int32_t sourcePitch, uint8_t *destination,
                                  LumoraColorMode destinationMode, int32_t destinationPitch,
                                  int32_t width, int32_t height, const int16_t *yuvTables) {
  if (width <= 0 || height <= 0) return 0;
  if (!source || !destination || sourcePitch < 0 || destinationPitch < 0) return -1;
  const int32_t sourceBytes = is16Bit(sourceMode) ? 2 : LumoraColorMode_bytesPerPixel(sourceMode);
  const int32_t destinationBytes =
      is16Bit(destinationMode) ? 2 : LumoraColorMode_bytesPerPixel(destinationMode);
  // A pitch of 0 means tightly packed rows. The YUV branch below never reads sourcePitch, so a
  // pixel size of 0 does no harm there.
  if (sourcePitch == 0) sourcePitch = width * sourceBytes;
  if (destinationPitch == 0) destinationPitch = width * destinationBytes;
  if (sourceMode == destinationMode) {
    if (sourceBytes <= 0) return -1;
    const size_t row = size_t(width) * size_t(sourceBytes);
    // One move covers the image only if neither side has gaps between rows. Otherwise rows are
    // moved singly and the destination bytes between them stay as they were.
    if (size_t(sourcePitch) == row && size_t(destinationPitch) == row) {
      memmove(destination, source, row * size_t(height));
    } else {
      for (int32_t y = 0; y < height; y++) {
        memmove(destination + int64_t(destinationPitch) * y, source + int64_t(sourcePitch) * y,
                row);
      }
    }
    return 0;
  }
  const int16_t *t = yuvTables ? yuvTables : kYUV.t;
  const RGBWriter out(destinationMode);
  if (LumoraColorMode_isYUV(sourceMode)) {
    if (!out.valid()) return -1;
    if (sourceMode == LUMORA_MODE_YUV420 || sourceMode == LUMORA_MODE_YUV12) {
      // The planes follow each other without gaps, chroma sizes rounded up. A 5 by 3 image has 15
      // luma bytes and 3 * 2 = 6 per chroma plane, so these start at 15 and 21. The two modes
      // differ only in which chroma plane comes first.
      const uint64_t lumaBytes = uint64_t(width) * uint64_t(height);
      const uint64_t chromaBytes = uint64_t((width + 1) / 2) * uint64_t((height + 1) / 2);
      const uint8_t *first = source + lumaBytes, *second = first + chromaBytes;
      const bool uFirst = sourceMode == LUMORA_MODE_YUV420;
      return LumoraColorSpace_convertPlanarYUV(
          source, width, uFirst ? first : second, uFirst ? second : first, (width + 1) / 2, width,
          height, destination, destinationMode, destinationPitch, height, 0, height, t);
    }
    return convertPackedYUV(source, sourceMode, destination, out, destinationPitch, width, height,
                            t);
  }
  const ChannelMap sm = channelMap(sourceMode);
  const bool mappedSource = sm.bpp > 0 && sourceMode != 9 && sourceMode != 10;
  if (mappedSource && out.valid()) {
    const ChannelMap dm = out.map;
    for (int32_t y = 0; y < height; y++) {
      const uint8_t *s = source + int64_t(sourcePitch) * y;
      uint8_t *d = destination + int64_t(destinationPitch) * y;
      if (out.sixteen) {
        for (int32_t x = 0; x < width; x++) {
          const uint8_t *p = s + sm.bpp * x;
          // Source alpha is ignored and the colours are stored as they are, since this function
          // takes no colour to flatten over.
          out.put(d + 2 * x, p[sm.r], p[sm.g], p[sm.b], 255);
        }
      } else {
        mapPixels(d, dm, s, sm, width);
      }
    }
    return 0;
  }
  if (sourceMode >= 15 && sourceMode <= 18 && out.valid() && !out.sixteen) {
    const Packed16 f = packed16(sourceMode);
    for (int32_t y = 0; y < height; y++) {
      const uint8_t *s = source + int64_t(sourcePitch) * y;
      uint8_t *d = destination + int64_t(destinationPitch) * y;
      for (int32_t x = 0; x < width; x++) {
        // Assembles the word low byte first, then masks out the fields. In mode 15, 0xFC01 yields
        // 31, 32 and 1, which widen to 255, 130 and 8.
        const uint32_t w = uint32_t(s[2 * x]) | uint32_t(s[2 * x + 1]) << 8;
        const uint32_t r = (w >> f.redShift) & ((1u << f.redBits) - 1);
        const uint32_t g = (w >> f.greenShift) & ((1u << f.greenBits) - 1);
        const uint32_t b = (w >> f.blueShift) & ((1u << f.blueBits) - 1);
        out.put(d + out.bpp * x, widen(r, f.redBits), widen(g, f.greenBits), widen(b, f.blueBits),
                255);
      }
    }
    return 0;
  }
  // Reached by pairs no branch above takes, such as premultiplied sources, 16-bit to a different
  // 16-bit mode, or sources 19 and 20. Nothing has been written or logged by then.
  return -1;
}

}  // extern "C"
