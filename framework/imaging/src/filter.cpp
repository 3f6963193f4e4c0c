// Filters and rotation. The box blur keeps running sums, so its cost does not depend on the
// radius; the convolution reads each source row once into a ring of rows and writes each output
// row once, after the rows it needs were read; rotation steps in 1/16 pixel.
#include "lumora/filter.h"

#include <cmath>
#include <cstring>

#include "lumora/draw.h"
#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "lumora/transfer.h"
#include "lumora_internal.h"
#include "zynsal/mem.h"

using lumora::detail::fromLinear;
using lumora::detail::toLinear;

namespace {

// Bounds the radius of the gaussian kernel and of the median, while the box blur takes any radius.
// At 511 a window is 2 * 511 + 1 = 1023 wide, so a median window holds at most 1046529 samples,
// which fits the 32-bit counts.
constexpr int32_t kMaxRadius = 511;

// Repeated box passes approach a gaussian, so wider radii get more of them: 4 gives 1 pass, 9
// gives 2, 16 still gives 3 and 17 gives 4.
int32_t passesFor(int32_t radius) {
  return radius < 5 ? 1 : radius < 10 ? 2 : radius <= 16 ? 3 : 4;
}

// Where the channels of a blur-able mode lie: colours, then alpha (-1: none), and whether alpha
// is straight (colours weighted by it).
struct BlurLayout {
  // Byte offsets within one pixel. Only the first count entries are used, so the -1 fillers of a
  // one-channel mode never become an index.
  int8_t colours[3];
  int8_t count;
  int8_t alpha;
  bool straight;
};

// On false *l stays unset, so the result must be checked before the layout is read.
bool blurLayout(int32_t mode, BlurLayout *l) {
  switch (mode) {
    case 1:
      *l = {{0, 1, 2}, 3, 3, true};
      return true;
    case 3:
      *l = {{1, 2, 3}, 3, 0, true};
      return true;
    case 9:
      *l = {{0, 1, 2}, 3, 3, false};
      return true;
    case 10:
      *l = {{1, 2, 3}, 3, 0, false};
      return true;
    case 11:
      *l = {{0, 1, 2}, 3, -1, false};
      return true;
    case 13:
      *l = {{0, -1, -1}, 1, -1, false};
      return true;
    default:
      return false;
  }
}

// Needs n >= 1: with n = 0 the index 0 would come back as -1.
inline int64_t clampIndex(int64_t i, int64_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// The sum of at(clampIndex(i, n)) for i = -r .. r in at most n + 2 steps: the indices beyond
// either end repeat the edge values, so a window far wider than the picture costs no more than one
// as wide as it (a script may ask for any radius). The columns below do the same row by row.
template <class At>
inline uint64_t edgeWindowSum(int64_t r, int64_t n, At at) {
  // Example with r = 3 and n = 2, values a and b: last is 1, the left overhang gives 3a, the loop
  // a + b and the right overhang (3 - 1)b. That makes 4a + 3b, the 2r + 1 = 7 terms of the window.
  const int64_t last = r < n - 1 ? r : n - 1;
  uint64_t sum = uint64_t(r) * at(0);
  for (int64_t i = 0; i <= last; i++) sum += at(i);
  if (r > last) sum += uint64_t(r - last) * at(n - 1);
  return sum;
}

// One pass: horizontal sums into 32-bit planes (one per channel), then vertical running sums down
// the columns written back as bytes. With straight alpha the colours are summed as linear value
// times alpha and divided by the alpha sum at the end, so the alpha weighting cancels. The
// quotients of those sums are taken in double precision: numerators and divisors are exact
// there, and an integer quotient is never closer than 1 / 2^28 to a truncation boundary.
void blurPass(uint8_t *pixels, int64_t w, int64_t h, int64_t pitch, int64_t bpp,
              const BlurLayout &l, int64_t r, uint32_t *planes, uint64_t *columns,
              uint32_t *values) {
  const int64_t n = 2 * r + 1;
  const int channels = l.count + (l.alpha >= 0 ? 1 : 0);
  // Straight sums of wide windows would pass 32 bits: those windows store averages instead.
  const int64_t hdiv = l.straight && n >= 4112 ? n : 1;
  lumora::detail::Divider byN, byH;
  byN.set(uint64_t(n));
  byH.set(uint64_t(hdiv));
  // This loop reads the whole picture into the planes before the last loop writes any byte, which
  // is what lets the blur work in place.
  for (int64_t y = 0; y < h; y++) {
    // The row's channel values once: linear colours (times alpha when it is straight), alpha.
    const uint8_t *row = pixels + y * pitch;
    for (int64_t x = 0; x < w; x++) {
      const uint8_t *p = row + x * bpp;
      uint32_t *v = values + x * channels;
      // The 255 only fills in for modes without alpha. None of them is straight, so it never
      // weights a colour.
      const uint32_t a = l.alpha >= 0 ? p[l.alpha] : 255;
      for (int c = 0; c < l.count; c++) {
        const uint32_t lin = toLinear(p[l.colours[c]]);
        v[c] = l.straight ? lin * a : lin;
      }
      // Alpha travels as one more channel after the colours, at index l.count in values, planes
      // and columns alike.
      if (l.alpha >= 0) v[l.count] = a;
    }
    for (int c = 0; c < channels; c++) {
      uint32_t *plane = planes + c * w * h + y * w;
      uint64_t sum = edgeWindowSum(r, w, [&](int64_t i) { return values[i * channels + c]; });
      for (int64_t x = 0; x < w; x++) {
        // The value is stored before the window slides. Straight modes keep the sum for the final
        // division by alpha; the others are averaged here and once more after the vertical step.
        plane[x] = uint32_t(l.straight ? byH(sum) : byN(sum));
        // Going from x to x + 1, the window gains x + r + 1 and loses x - r. Clamping both repeats
        // the edge values just as the starting sum did.
        sum += values[clampIndex(x + r + 1, w) * channels + c];
        sum -= values[clampIndex(x - r, w) * channels + c];
      }
    }
  }
  for (int c = 0; c < channels; c++) {
    const uint32_t *plane = planes + c * w * h;
    uint64_t *col = columns + c * w;
    // The same window sum down the columns, row by row: the rows above the top repeat it r
    // times, those below the bottom repeat it r - last times.
    const int64_t last = r < h - 1 ? r : h - 1;
    const uint32_t *bottom = plane + (h - 1) * w;
    for (int64_t x = 0; x < w; x++) {
      // Row 0 itself is left to the loop below. With h = 2 and r = 3 this gives 3 top + 2 bottom,
      // and the loop brings it to 4 top + 3 bottom.
      col[x] = uint64_t(r) * plane[x] + (r > last ? uint64_t(r - last) * bottom[x] : 0);
    }
    for (int64_t j = 0; j <= last; j++) {
      const uint32_t *src = plane + j * w;
      for (int64_t x = 0; x < w; x++) col[x] += src[x];
    }
  }
  // The divisor for alpha: n * n samples, less the factor already divided out horizontally. n is
  // below 2^32 for a 32-bit radius, so the square fits 64 bits.
  const double nn = double(uint64_t(n) * uint64_t(n) / uint64_t(hdiv));
  for (int64_t y = 0; y < h; y++) {
    uint8_t *row = pixels + y * pitch;
    for (int64_t x = 0; x < w; x++) {
      uint8_t *p = row + x * bpp;
      if (l.straight) {
        // Weighting by alpha keeps transparent pixels from tinting the result. With r = 1, one
        // opaque pixel among eight fully transparent ones keeps its colour, as 255 * lin / 255,
        // while alpha falls to 255 / 9 = 28. A window with no alpha at all has no colour to
        // recover and gets 0, which also avoids dividing by zero.
        const uint64_t as = columns[l.count * w + x];
        for (int c = 0; c < l.count; c++) {
          p[l.colours[c]] = as ? fromLinear(uint32_t(double(columns[c * w + x]) / double(as))) : 0;
        }
        p[l.alpha] = uint8_t(double(as) / nn);
      } else {
        for (int c = 0; c < l.count; c++)
          p[l.colours[c]] = fromLinear(uint32_t(byN(columns[c * w + x])));
        if (l.alpha >= 0) p[l.alpha] = uint8_t(byN(columns[l.count * w + x]));
      }
    }
    if (y + 1 == h) break;
    const int64_t enter = clampIndex(y + r + 1, h) * w, leave = clampIndex(y - r, h) * w;
    for (int c = 0; c < channels; c++) {
      const uint32_t *plane = planes + c * w * h;
      uint64_t *col = columns + c * w;
      // The difference may wrap below zero in unsigned arithmetic, and the addition wraps it back:
      // entering 5 and leaving 7 lowers the sum by 2.
      for (int64_t x = 0; x < w; x++) col[x] += uint64_t(plane[enter + x]) - plane[leave + x];
    }
  }
}

// Rows of a convolution: the ring of source rows as rgba and the sums of one output row.
template <class Sum>
void convolveRow(const uint8_t *const *ring, const bool *present, const int32_t *kernel, int32_t kw,
                 int32_t kh, int32_t cx, int64_t w, int32_t flags, Sum *acc, int64_t *weights) {
  // Both arrays start afresh for each output row. weights gathers, per column, the kernel weight
  // that met a real sample, which convolved uses as divisor when the caller gives none.
  for (int64_t i = 0; i < w * 4; i++) acc[i] = 0;
  for (int64_t i = 0; i < w; i++) weights[i] = 0;
  for (int32_t j = 0; j < kh; j++) {
    // An absent row adds neither samples nor weight, so a result scaled by weight does not darken
    // near the top and bottom.
    if (!present[j]) continue;
    const uint8_t *row = ring[j];
    for (int32_t i = 0; i < kw; i++) {
      const int32_t v = kernel[int64_t(j) * kw + i];
      if (v == 0) continue;
      const int64_t offset = int64_t(i) - cx;
      // lo to hi are the columns x for which x + offset lies inside the row. With w = 10, offset
      // -1 gives 1 to 10 and offset 1 gives 0 to 9; an offset beyond the width leaves the range
      // empty.
      const int64_t lo = offset < 0 ? -offset : 0, hi = offset > 0 ? w - offset : w;
      if (lo < hi) {
        const uint8_t *src = row + offset * 4;
        for (int64_t k = lo * 4; k < hi * 4; k++) acc[k] += Sum(v) * src[k];
        for (int64_t x = lo; x < hi; x++) weights[x] += v;
      }
      if (!(flags & (LUMORA_CONVOLVE_WRAP | LUMORA_CONVOLVE_EXTEND))) continue;
      // Columns outside the picture, by the edge policy.
      for (int64_t x = 0; x < w; x++) {
        if (x >= lo && x < hi) continue;
        int64_t sx = x + offset;
        if (flags & LUMORA_CONVOLVE_WRAP) {
          // The remainder keeps the sign of sx, so -1 in a row of 10 stays -1 and needs w added to
          // become 9. Wrapping wins when both flags are set.
          sx %= w;
          if (sx < 0) sx += w;
        } else {
          // Only columns outside the row get here, so a sx that is not negative lies past the
          // right end.
          sx = sx < 0 ? 0 : w - 1;
        }
        for (int k = 0; k < 4; k++) acc[x * 4 + k] += Sum(v) * row[sx * 4 + k];
        weights[x] += v;
      }
    }
  }
}

// Scales by the divisor, or by the gathered weight when the divisor is 0; if both are 0 the sum is
// used as it is, as with a kernel whose weights cancel. A result of -40 becomes 40 in absolute
// mode, where alpha is forced to 255, and 0 otherwise.
uint8_t convolved(int64_t sum, int64_t divisor, int64_t weight, bool absolute, bool alpha) {
  if (divisor != 0) {
    sum /= divisor;
  } else if (weight != 0) {
    sum /= weight;
  }
  if (absolute) {
    if (alpha) return 255;
    if (sum < 0) sum = -sum;
    return uint8_t(sum > 255 ? 255 : sum);
  }
  return uint8_t(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

// A two-level histogram: the median of up to 2^31 samples in at most 32 steps.
struct Histogram {
  // Each coarse entry counts the 16 fine entries that share its upper four bits, so the two arrays
  // must change together, as add does.
  uint32_t fine[256];
  uint32_t coarse[16];
  void clear() { memset(this, 0, sizeof *this); }
  // A d of -1 converts to 2^32 - 1, and adding that wraps round to taking one away.
  void add(uint8_t v, int32_t d) { fine[v] += uint32_t(d), coarse[v >> 4] += uint32_t(d); }
  // index is a rank from 0. For the samples 10, 20 and 200, rank 1 passes coarse[0] and drops to
  // 0, stops at coarse[1], then walks the empty values 16 to 19 and returns 20.
  uint8_t nth(uint32_t index) const {
    int c = 0;
    while (c < 15 && coarse[c] <= index) index -= coarse[c++];
    int v = c * 16;
    while (v < c * 16 + 15 && fine[v] <= index) index -= fine[v++];
    return uint8_t(v);
  }
};

}  // namespace

extern "C" {

int LumoraBitmap_boxBlur(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                         LumoraColorMode mode, int32_t radius, int32_t passes) {
  BlurLayout l;
  // Checked before the empty cases, so an unsupported mode gives -1 even when the radius is 0.
  if (!blurLayout(mode, &l)) return -1;
  if (radius < 1 || passes < 1 || width < 1 || height < 1) return 0;
  if (!pixels) return -1;
  const int channels = l.count + (l.alpha >= 0 ? 1 : 0);
  const uint64_t planeBytes = uint64_t(width) * uint64_t(height) * uint64_t(channels) * 4;
  if (!lumora::detail::sizeWithinLimit(width, height)) return -1;
  uint32_t *planes = static_cast<uint32_t *>(ZynMem_alloc(planeBytes));
  uint64_t *columns =
      static_cast<uint64_t *>(ZynMem_alloc(uint64_t(width) * uint64_t(channels) * 8));
  uint32_t *values =
      static_cast<uint32_t *>(ZynMem_alloc(uint64_t(width) * uint64_t(channels) * 4));
  if (!planes || !columns || !values) {
    ZynMem_free(planes);
    ZynMem_free(columns);
    ZynMem_free(values);
    return -1;
  }
  // Each pass blurs the result of the one before, in place, and reuses the three work buffers
  // because a pass fills them anew.
  for (int32_t p = 0; p < passes; p++) {
    blurPass(pixels, width, height, pitch, LumoraColorMode_bytesPerPixel(mode), l, radius, planes,
             columns, values);
  }
  ZynMem_free(planes);
  ZynMem_free(columns);
  ZynMem_free(values);
  return 0;
}

int LumoraBitmap_boxBlurPasses(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                               LumoraColorMode mode, int32_t radius, int32_t passes) {
  return LumoraBitmap_boxBlur(pixels, width, height, pitch, mode, radius, passes);
}

int LumoraBitmap_boxBlurRadius(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch,
                               LumoraColorMode mode, int32_t radius) {
  // Returns before the mode is looked at, so here a zero radius succeeds for any mode.
  if (radius <= 0) return 0;
  return LumoraBitmap_boxBlur(pixels, width, height, pitch, mode, radius, passesFor(radius));
}

int LumoraBitmap_blur(LumoraBitmap *bitmap, int32_t radius) {
  if (radius <= 0) return 0;
  // The buffer is asked for only while the lock is held, and every path after this point releases
  // it. A bitmap without a buffer gives -1.
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  uint8_t *buf = LumoraBitmap_getBuffer(bitmap);
  int rc = -1;
  if (buf) {
    rc = LumoraBitmap_boxBlur(buf, LumoraBitmap_getVisibleWidth(bitmap),
                              LumoraBitmap_getVisibleHeight(bitmap), LumoraBitmap_getPitch(bitmap),
                              LumoraBitmap_getColorMode(bitmap), radius, passesFor(radius));
  }
  LumoraBitmap_unlock(bitmap);
  return rc;
}

int LumoraBitmap_convolve(LumoraBitmap *bitmap, const int32_t *kernel, int32_t divisor,
                          int32_t kernelWidth, int32_t kernelHeight, int32_t centreX,
                          int32_t centreY, int32_t flags) {
  // An empty kernel counts as nothing to do, even when the bitmap or the kernel pointer is null.
  if (kernelWidth <= 0 || kernelHeight <= 0) return 0;
  if (!bitmap || !kernel || kernelWidth > LUMORA_KERNEL_MAX || kernelHeight > LUMORA_KERNEL_MAX) {
    return -1;
  }
  if (centreX < 0 || centreX >= kernelWidth || centreY < 0 || centreY >= kernelHeight) return -1;
  const int64_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  if (w <= 0 || h <= 0) return 0;
  const int32_t kh = kernelHeight;
  const uint64_t rowBytes = uint64_t(w) * 4;
  // kh rows for the ring and one more, at the end, for the output row.
  uint8_t *block = static_cast<uint8_t *>(ZynMem_alloc(rowBytes * uint64_t(kh + 1)));
  uint8_t **ring = static_cast<uint8_t **>(ZynMem_alloc(sizeof(uint8_t *) * uint64_t(kh)));
  bool *present = static_cast<bool *>(ZynMem_alloc(uint64_t(kh)));
  // Sized for 64-bit sums; the narrow case below uses the same memory for 32-bit ones.
  int64_t *acc = static_cast<int64_t *>(ZynMem_alloc(uint64_t(w) * 4 * sizeof(int64_t)));
  int64_t *weights = static_cast<int64_t *>(ZynMem_alloc(uint64_t(w) * sizeof(int64_t)));
  int rc = 0;
  if (!block || !ring || !present || !acc || !weights) rc = -1;
  // 32-bit sums do when no sum can pass them.
  uint64_t absSum = 0;
  for (int64_t i = 0; rc == 0 && i < int64_t(kernelWidth) * kh; i++) {
    // Widened before negating, since the most negative 32-bit weight has no positive 32-bit
    // counterpart.
    absSum += uint64_t(kernel[i] < 0 ? -int64_t(kernel[i]) : kernel[i]);
  }
  // A kernel cell adds at most one sample of up to 255 to an output value, so this bounds partial
  // sums as well. The largest total that passes is 8421504, as 8421504 * 255 = 2147483520.
  const bool narrow = absSum * 255 < (uint64_t(1) << 31);
  uint8_t *out = block ? block + rowBytes * uint64_t(kh) : nullptr;
  auto load = [&](int32_t slot, int64_t sourceRow) {
    ring[slot] = block + rowBytes * uint64_t(slot);
    present[slot] =
        sourceRow >= 0 && sourceRow < h &&
        LumoraBitmap_getRGBA(bitmap, ring[slot], 0, int32_t(sourceRow), int32_t(w), 1) == 0;
  };
  // Fills the ring for output row 0. With kh = 3 and centreY = 1 the slots stand for rows -1, 0
  // and 1, and the first is marked absent.
  for (int32_t j = 0; rc == 0 && j < kh; j++) load(j, int64_t(j) - centreY);
  const bool absolute = flags & LUMORA_CONVOLVE_ABSOLUTE;
  for (int64_t y = 0; rc == 0 && y < h; y++) {
    if (narrow) {
      convolveRow<int32_t>(ring, present, kernel, kernelWidth, kh, centreX, w, flags,
                           reinterpret_cast<int32_t *>(acc), weights);
      const int32_t *a = reinterpret_cast<int32_t *>(acc);
      for (int64_t i = 0; i < w * 4; i++) {
        out[i] = convolved(a[i], divisor, weights[i / 4], absolute, (i & 3) == 3);
      }
    } else {
      convolveRow<int64_t>(ring, present, kernel, kernelWidth, kh, centreX, w, flags, acc, weights);
      for (int64_t i = 0; i < w * 4; i++) {
        out[i] = convolved(acc[i], divisor, weights[i / 4], absolute, (i & 3) == 3);
      }
    }
    // Writes over the bitmap being read. If it fails the loop ends, and the rows written so far
    // stay changed.
    rc = LumoraBitmap_putRGBA(bitmap, out, 0, int32_t(y), int32_t(w), 1, 1);
    // The ring drops its first row and takes the next source row in its place.
    uint8_t *first = ring[0];
    // Only the pointers and flags move, not the pixels. With a one-row kernel both moves copy
    // nothing and the same buffer is refilled.
    memmove(ring, ring + 1, sizeof(uint8_t *) * uint64_t(kh - 1));
    memmove(present, present + 1, uint64_t(kh - 1));
    ring[kh - 1] = first;
    // centreY is at most kh - 1, so next is at least y + 1: the row read here has not been
    // overwritten yet. A centre outside the kernel would break this.
    const int64_t next = y + 1 - centreY + kh - 1;
    present[kh - 1] = next >= 0 && next < h &&
                      LumoraBitmap_getRGBA(bitmap, first, 0, int32_t(next), int32_t(w), 1) == 0;
  }
  ZynMem_free(block);
  ZynMem_free(ring);
  ZynMem_free(present);
  ZynMem_free(acc);
  ZynMem_free(weights);
  return rc;
}

// Fills side * side weights, side being 2 * radius + 1, which the caller must provide. They are
// relative, with 255 at the centre, and do not add up to a fixed total.
int LumoraBitmap_gaussianKernel(int32_t *weights, int32_t radius, double sigma) {
  if (!weights || radius > kMaxRadius) return -1;
  if (radius < 0) return 0;
  const int64_t side = 2 * int64_t(radius) + 1;
  if (radius == 0) {
    weights[0] = 1;
    return 0;
  }
  // Written as a negation so that NaN, like zero and negative values, selects the default width.
  if (!(sigma > 0)) sigma = radius / 3.4;
  // So narrow a curve becomes the identity kernel. The default width at radius 1 is 1 / 3.4 =
  // 0.294, so that case ends here.
  if (sigma < 0.3) {
    for (int64_t i = 0; i < side * side; i++) weights[i] = 0;
    weights[radius * side + radius] = 1;
    return 0;
  }
  // 255 / c^d for every squared distance d, by repeated division.
  const double c = lumoraExp(1 / (2 * sigma * sigma));
  // The corners lie farthest out, at radius² + radius². A table by squared distance lets all cells
  // at the same distance share one value.
  const int64_t maxD = 2 * int64_t(radius) * radius;
  double *byDistance = static_cast<double *>(ZynMem_alloc(uint64_t(maxD + 1) * sizeof(double)));
  if (!byDistance) return -1;
  byDistance[0] = 255;
  for (int64_t d = 1; d <= maxD; d++) byDistance[d] = byDistance[d - 1] / c;
  for (int64_t j = -radius; j <= radius; j++) {
    for (int64_t i = -radius; i <= radius; i++) {
      weights[(j + radius) * side + (i + radius)] = int32_t(std::round(byDistance[i * i + j * j]));
    }
  }
  ZynMem_free(byDistance);
  return 0;
}

// Writes the first half of row 2n of Pascal's triangle, middle included, and returns the number of
// entries. For n = 2: 1, then 1 * 4 / 1 = 4, then 4 * 3 / 2 = 6. The limit is 33 because the
// middle entry for n = 34 no longer fits 64 bits.
int32_t LumoraBitmap_binomialRow(int32_t n, uint64_t *values) {
  if (!values || n < 0 || n > 33) return -1;
  values[0] = 1;
  for (int32_t i = 1; i <= n; i++) {
    // The product can pass 64 bits even when the quotient fits, hence the 128-bit step. The
    // division leaves no remainder, because each product is i times the next coefficient.
    values[i] = uint64_t((unsigned __int128)values[i - 1] * uint64_t(2 * n - i + 1) / uint64_t(i));
  }
  return n + 1;
}

int LumoraBitmap_gaussianBlur(LumoraBitmap *bitmap, int32_t radius) {
  if (radius < 1) return 0;
  if (radius > kMaxRadius) return -1;
  const int64_t side = 2 * int64_t(radius) + 1;
  int32_t *kernel = static_cast<int32_t *>(ZynMem_alloc(uint64_t(side * side) * sizeof(int32_t)));
  if (!kernel) return -1;
  int rc = LumoraBitmap_gaussianKernel(kernel, radius, 0);
  if (rc == 0) {
    // Divisor 0 makes the convolution divide by the weight that fell inside the picture, which
    // suits a kernel of no fixed total and keeps the borders from darkening.
    rc = LumoraBitmap_convolve(bitmap, kernel, 0, int32_t(side), int32_t(side), radius, radius, 0);
  }
  ZynMem_free(kernel);
  return rc;
}

int LumoraBitmap_median(LumoraBitmap *bitmap, int32_t radius) {
  if (radius <= 0) return 0;
  if (!bitmap || radius > kMaxRadius) return -1;
  const int64_t w = LumoraBitmap_getVisibleWidth(bitmap), h = LumoraBitmap_getVisibleHeight(bitmap);
  if (w <= 0 || h <= 0) return 0;
  uint8_t *copy = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(w) * uint64_t(h) * 4));
  uint8_t *out = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(w) * 4));
  Histogram *hist = static_cast<Histogram *>(ZynMem_alloc(4 * sizeof(Histogram)));
  int rc = copy && out && hist ? 0 : -1;
  // The whole picture is copied first, because a window also needs rows above y that have already
  // been replaced.
  if (rc == 0) rc = LumoraBitmap_getRGBA(bitmap, copy, 0, 0, int32_t(w), int32_t(h));
  for (int64_t y = 0; rc == 0 && y < h; y++) {
    const int64_t top = y - radius < 0 ? 0 : y - radius;
    const int64_t bottom = y + radius >= h ? h - 1 : y + radius;
    // The window slides along one row only, so the counts start again at each new y.
    for (int c = 0; c < 4; c++) hist[c].clear();
    auto column = [&](int64_t x, int32_t d) {
      for (int64_t yy = top; yy <= bottom; yy++) {
        const uint8_t *p = copy + (yy * w + x) * 4;
        for (int c = 0; c < 4; c++) hist[c].add(p[c], d);
      }
    };
    for (int64_t x = 0; x <= radius && x < w; x++) column(x, 1);
    for (int64_t x = 0; x < w; x++) {
      const int64_t left = x - radius < 0 ? 0 : x - radius;
      const int64_t right = x + radius >= w ? w - 1 : x + radius;
      const uint32_t count = uint32_t((right - left + 1) * (bottom - top + 1));
      // The lower median when the count is even: a corner window of 4 samples takes rank 1. Each
      // channel, alpha included, is ranked on its own, so a result may combine values from
      // different pixels.
      for (int c = 0; c < 4; c++) out[x * 4 + c] = hist[c].nth((count - 1) / 2);
      // After x is written, the counts move on to the window of x + 1. Both tests follow the
      // clamping of left and right, so only columns counted earlier are removed.
      if (x + radius + 1 < w) column(x + radius + 1, 1);
      if (x - radius >= 0) column(x - radius, -1);
    }
    rc = LumoraBitmap_putRGBA(bitmap, out, 0, int32_t(y), int32_t(w), 1, 1);
  }
  ZynMem_free(copy);
  ZynMem_free(out);
  ZynMem_free(hist);
  return rc;
}

// Smears the picture along (dx, dy): a line is drawn into a small bitmap, its pixels become kernel
// weights, and the convolution averages along it.
int LumoraBitmap_wind(LumoraBitmap *bitmap, int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return 0;
  const int64_t ax = dx < 0 ? -int64_t(dx) : dx, ay = dy < 0 ? -int64_t(dy) : dy;
  if (!bitmap || ax > LUMORA_KERNEL_MAX - 1 || ay > LUMORA_KERNEL_MAX - 1) return -1;
  const int32_t kw = int32_t(ax + 1), kh = int32_t(ay + 1);
  // The corner where the line starts, which is also the kernel centre. For dx = 3 and dy = -2 the
  // kernel is 4 by 3 and the line runs from (3, 0) to (0, 2), so each pixel gathers from its left
  // and the smear goes right.
  const int32_t sx = dx > 0 ? dx : 0, sy = dy > 0 ? dy : 0;
  LumoraBitmap *k = LumoraBitmap_new();
  int32_t *kernel = static_cast<int32_t *>(ZynMem_alloc(uint64_t(kw) * uint64_t(kh) * 4));
  int rc = -1;
  if (k && kernel && LumoraBitmap_resize(k, kw, kh) == 0) {
    const uint8_t black[4] = {0, 0, 0, 255}, white[4] = {255, 255, 255, 255};
    LumoraBitmap_setComposeMode(k, LUMORA_COMPOSE_REPLACE);
    LumoraBitmap_fill(k, black);
    LumoraBitmap_drawSegment(k, white, sx, sy, sx - dx, sy - dy);
    if (LumoraBitmap_lock(k) == 0) {
      const uint8_t *buf = LumoraBitmap_getBuffer(k);
      const int32_t pitch = LumoraBitmap_getPitch(k);
      for (int32_t j = 0; buf && j < kh; j++) {
        // The first byte of each four-byte pixel serves as the weight.
        for (int32_t i = 0; i < kw; i++)
          kernel[int64_t(j) * kw + i] = buf[int64_t(j) * pitch + i * 4];
      }
      LumoraBitmap_unlock(k);
      if (buf) rc = 0;
    }
  }
  // The weights have been copied out by now, so the drawing is no longer needed for the
  // convolution.
  LumoraBitmap_release(k);
  if (rc == 0) rc = LumoraBitmap_convolve(bitmap, kernel, 0, kw, kh, sx, sy, 0);
  ZynMem_free(kernel);
  return rc;
}

int LumoraBitmap_rotate(LumoraBitmap *destination, LumoraBitmap *source, int32_t centreX,
                        int32_t centreY, float angle) {
  if (!source || !destination || !std::isfinite(angle)) return -1;
  if (LumoraBitmap_lock(source) != 0) return -1;
  if (LumoraBitmap_lock(destination) != 0) {
    LumoraBitmap_unlock(source);
    return -1;
  }
  const uint8_t *src = LumoraBitmap_getBuffer(source);
  uint8_t *dst = LumoraBitmap_getBuffer(destination);
  const int32_t bpp = LumoraBitmap_getBytesPerPixel(source);
  int rc = 0;
  // Pixels are blended byte by byte with no conversion, so both bitmaps need the same pixel size.
  if (bpp != LumoraBitmap_getBytesPerPixel(destination) || bpp <= 0) rc = -1;
  if (rc == 0 && src && dst) {
    const int64_t sw = LumoraBitmap_getVisibleWidth(source),
                  sh = LumoraBitmap_getVisibleHeight(source);
    const int64_t dw = LumoraBitmap_getVisibleWidth(destination);
    const int64_t dh = LumoraBitmap_getVisibleHeight(destination);
    const int64_t sp = LumoraBitmap_getPitch(source), dp = LumoraBitmap_getPitch(destination);
    const float a = float(angle * 3.141592653589793 / 180);
    // Scaled by 16 so that the rotated coordinates come out directly in sixteenths of a pixel.
    const float s16 = 16 * std::sin(a), c16 = 16 * std::cos(a);
    static const uint8_t zero[16] = {};
    for (int64_t y = 0; y < dh; y++) {
      uint8_t *out = dst + y * dp;
      const float o = float(dh / 2 - y);
      for (int64_t x = 0; x < dw; x++, out += bpp) {
        const float u = float(x - dw / 2);
        // Maps each destination pixel back into the source, which leaves no holes. The middle of
        // the destination lands on (centreX, centreY). At 90 degrees the pixel right of the middle
        // takes the one above that centre, so positive angles turn clockwise.
        const int64_t I = int64_t(u * c16 - o * s16), J = int64_t(-u * s16 - o * c16);
        // The shift rounds down and the mask keeps the matching fraction, also for negatives: -5
        // gives pixel -1 and fraction 11, and -1 + 11/16 is -5/16.
        const int64_t px = centreX + (I >> 4), py = centreY + (J >> 4);
        const uint32_t fx = uint32_t(I & 15), fy = uint32_t(J & 15);
        // Neighbours outside the source read as zero bytes, so the borders blend towards zero. The
        // zero block covers pixels of up to 16 bytes.
        auto at = [&](int64_t qx, int64_t qy) -> const uint8_t * {
          return qx >= 0 && qy >= 0 && qx < sw && qy < sh ? src + qy * sp + qx * bpp : zero;
        };
        const uint8_t *p00 = at(px, py), *p10 = at(px + 1, py), *p01 = at(px, py + 1),
                      *p11 = at(px + 1, py + 1);
        for (int32_t k = 0; k < bpp; k++) {
          // The four weights add up to 256, for example 64 each when fx = fy = 8. Adding 128
          // rounds to nearest, and four samples of 255 give 65408 >> 8 = 255, so the byte cannot
          // overflow.
          out[k] = uint8_t((fx * fy * p11[k] + (16 - fx) * fy * p01[k] +
                            (16 - fy) * (fx * p10[k] + (16 - fx) * p00[k]) + 128) >>
                           8);
        }
      }
    }
  }
  LumoraBitmap_unlock(destination);
  LumoraBitmap_unlock(source);
  return rc;
}

}  // extern "C"
