// The Transformer and the line merger. Per source row: cut, resample, merge with its area weight;
// per finished output row: shade, filter, deliver. One block of lines is allocated at the start;
// nothing is allocated per row.
#include "lumora/transformer.h"

#include <cmath>
#include <cstring>

#include "lumora/colorspace.h"
#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "lumora/resample.h"
#include "lumora_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using lumora::detail::Divider;
using lumora::detail::fromLinear;
using lumora::detail::toLinear;

namespace {

// Scales a picture row by row from a window of the source to an output size and writes it to a
// bitmap, a callback or both. Setters store settings until pushLine takes its first row; that call
// makes start cut the window, lay out the working lines and open the target. pushLine then turns
// row counts into a position in 1/1024 output rows, whose steps become the weights for mergeLine,
// and emitLine hands finished rows on. Rows for a bitmap without direct pixels wait in a cache
// until flushCache passes them to its storage.
constexpr const char *kTag = "lumora::transformer";
// A target without a pixel buffer collects at most this many rows before they go to its storage.
constexpr int32_t kCacheRows = 32;

}  // namespace

// Owns block, positions, cache and cacheRows and holds a reference on shader. The target is a
// plain pointer without a reference, so the caller keeps that bitmap alive until the transformer
// is destroyed, when finish may still write to it and unlock it.
struct Transformer {
  uint32_t started;
  bool prepared;
  int32_t sourceWidth, sourceHeight, outputWidth, outputHeight;
  int32_t previousCompleted;
  uint32_t previousPosition;
  int32_t completed;
  uint32_t position;
  int32_t outputRow;
  int32_t accumulatedWeight;
  int32_t vx, vy, vw, vh;
  uint32_t linear, bottomUp;
  int32_t inputRow;
  int32_t inputMode, inputBpp, outputMode, outputBpp;
  int64_t lineSize;
  int32_t kernel[9];
  int32_t divisor;
  int32_t filterMode;
  int32_t filterState;
  uint8_t *upper, *middle, *lower;
  uint8_t *block;
  uint8_t *scaled, *accumulated, *saved, *filtered;
  LumoraRowPositions *positions;
  LumoraShader *shader;
  float sharpen;
  LumoraBitmap *target;
  int32_t targetWidth, targetHeight, targetX, targetY;
  uint8_t *targetBuffer;
  bool targetLocked;
  LumoraBitmap *cache;
  // Non-null exactly while cache is locked, which finish relies on before it unlocks.
  uint8_t *cacheBuffer;
  int32_t cacheCapacity, rowsHeld;
  int32_t *cacheRows;  // the target row of each held row
  int32_t writePitch, writeMode, writeBpp;
  TransformerLineFn callback;
  void *userData;
};

namespace {

void *transformerInit(void *object, int32_t) {
  Transformer *t = static_cast<Transformer *>(object);
  *t = Transformer{};
  t->outputRow = -1;
  t->inputRow = -1;
  t->inputMode = t->outputMode = t->writeMode = LUMORA_MODE_RGBA;
  t->inputBpp = t->outputBpp = t->writeBpp = 4;
  return t;
}

// The columns of an output line that land in the target: the first line pixel, the first target
// column and the count; false when none do.
bool targetColumns(const Transformer *t, int32_t *skip, int32_t *start, int32_t *count) {
  // Widening before the sign change keeps the smallest int32_t from overflowing. With targetX -3,
  // an output 10 wide and a target 5 wide, 3 pixels are skipped, the start is column 0 and the
  // count is cut from 7 to 5.
  const int64_t s = t->targetX < 0 ? -int64_t(t->targetX) : 0;
  const int64_t c = t->targetX < 0 ? 0 : t->targetX;
  if (c >= t->targetWidth || s >= t->outputWidth) return false;
  int64_t n = t->outputWidth - s;
  if (n > t->targetWidth - c) n = t->targetWidth - c;
  *skip = int32_t(s), *start = int32_t(c), *count = int32_t(n);
  return n > 0;
}

// Held rows go out one at a time because each has its own target row, falling when the picture is
// bottom-up. They are cached at full output width, so the cut to the target's columns happens
// here.
void flushCache(Transformer *t) {
  if (t->target && t->cacheBuffer && t->rowsHeld > 0) {
    int32_t skip, start, count;
    if (targetColumns(t, &skip, &start, &count)) {
      const int32_t pitch = LumoraBitmap_getPitch(t->cache);
      for (int32_t k = 0; k < t->rowsHeld; k++) {
        const uint8_t *row = t->cacheBuffer + int64_t(k) * pitch + int64_t(skip) * t->writeBpp;
        lumora::detail::storagePutRows(t->target, row, pitch, start, t->cacheRows[k], count, 1);
      }
    }
  }
  // Reset even when no column lands in the target; otherwise emitLine would run past the cache's
  // capacity.
  t->rowsHeld = 0;
}

// Held rows must be flushed while the cache is still locked and cacheRows still exists. With a
// cache, start has already unlocked the target, so the target's lock is given back on the direct
// path alone.
void finish(Transformer *t) {
  if (t->cache) {
    flushCache(t);
    if (t->cacheBuffer) LumoraBitmap_unlock(t->cache);
    t->cacheBuffer = nullptr;
    LumoraBitmap_release(t->cache);
    t->cache = nullptr;
  } else if (t->targetLocked) {
    LumoraBitmap_unlock(t->target);
  }
  t->targetLocked = false;
  t->targetBuffer = nullptr;
  ZynMem_free(t->cacheRows);
  t->cacheRows = nullptr;
}

void transformerDestroy(void *object) {
  Transformer *t = static_cast<Transformer *>(object);
  ZynMem_free(t->block);
  t->block = nullptr;
  LumoraRowPositions_free(t->positions);
  t->positions = nullptr;
  if (t->shader) LumoraShader_release(t->shader);
  t->shader = nullptr;
  finish(t);
}

// started stays set even if start then fails. The freeze matters because start sizes the block
// from filterMode and the output width; a later change could leave the lines too short.
bool settable(const Transformer *t) { return t && !t->started; }

// The line may be a working line that later rows overwrite, or the caller's own pushed row, so the
// callback has to use it before returning. Rows outside the target still reach the callback.
void emitLine(Transformer *t, const uint8_t *line, int32_t r) {
  if (t->target) {
    const int64_t row =
        t->bottomUp ? int64_t(t->targetY) + t->targetHeight - 1 - r : int64_t(t->targetY) + r;
    if (row >= 0 && row < t->targetHeight) {
      if (t->cacheBuffer) {
        const int32_t pitch = LumoraBitmap_getPitch(t->cache);
        LumoraColorSpace_convertRow(t->cacheBuffer + int64_t(t->rowsHeld) * pitch, t->outputWidth,
                                    t->writeMode, line, t->outputWidth, t->outputMode);
        t->cacheRows[t->rowsHeld++] = int32_t(row);
        if (t->rowsHeld == t->cacheCapacity) flushCache(t);
      } else if (t->targetBuffer) {
        int32_t skip, start, count;
        if (targetColumns(t, &skip, &start, &count)) {
          LumoraColorSpace_convertRow(
              t->targetBuffer + row * t->writePitch + int64_t(start) * t->writeBpp, count,
              t->writeMode, line + int64_t(skip) * t->outputBpp, count, t->outputMode);
        }
      }
    }
  }
  if (t->callback) t->callback(t, t->userData, line);
}

// The 3 x 3 filter over the last three lines; true when it wrote a row into out.
bool filterRow(Transformer *t, uint8_t *out, const uint8_t *line) {
  // The first two lines merely fill upper and middle. From the third on, the result belongs to
  // middle, so output runs one row behind input, and pushLine feeds the first and last lines twice
  // to cover the top and bottom borders.
  const size_t bytes = size_t(t->outputWidth) * size_t(t->outputBpp);
  if (t->filterState == 0) {
    memcpy(t->upper, line, bytes);
    t->filterState = 1;
    return false;
  }
  if (t->filterState == 1) {
    memcpy(t->middle, line, bytes);
    t->filterState = 2;
    return false;
  }
  memcpy(t->lower, line, bytes);
  const int32_t n = t->outputBpp, w = t->outputWidth;
  const int32_t centre = t->kernel[4], cross = t->kernel[3];
  const uint8_t *u = t->upper, *m = t->middle, *l = t->lower;
  for (int32_t p = 0; p < w; p++) {
    // At the left and right borders the pixel itself stands in for the missing neighbour, so a
    // line one pixel wide works too.
    const int32_t left = p > 0 ? p - 1 : 0, right = p + 1 < w ? p + 1 : w - 1;
    for (int32_t k = 0; k < n; k++) {
      const int64_t at = int64_t(p) * n + k;
      const int32_t v = centre * m[at] + cross * (u[at] + l[at] + m[int64_t(left) * n + k] +
                                                  m[int64_t(right) * n + k]);
      // The weights add up to 1024, hence the shift by 10; 262143 is 256 * 1024 - 1, the largest
      // sum that still shifts into a byte. With centre 3016 and cross -498, a pixel of 200 with
      // neighbours 200, 200, 200 and 100 gives 603200 - 348600 = 254600, which becomes 248.
      out[at] = uint8_t(v < 0 ? 0 : v > 262143 ? 255 : v >> 10);
    }
  }
  uint8_t *oldUpper = t->upper;
  t->upper = t->middle;
  t->middle = t->lower;
  t->lower = oldUpper;
  return true;
}

// Runs again on the next pushLine as long as it fails, since prepared is set at its very end. The
// checks that can refuse come before the target is locked, so a failed start leaves no lock
// behind.
int start(Transformer *t) {
  if (t->vw < 1 || t->vh < 1) {
    t->vx = t->vy = 0;
    t->vw = t->sourceWidth < 0 ? 0 : t->sourceWidth;
    t->vh = t->sourceHeight < 0 ? 0 : t->sourceHeight;
  } else {
    // 64-bit sums keep x + w from overflowing. A window at x -10 with width 50 becomes x 0 with
    // width 40; one that misses the source becomes four zeros, and pushLine then skips the rows it
    // gets.
    int64_t x = t->vx, y = t->vy, w = t->vw, h = t->vh;
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > t->sourceWidth) w = int64_t(t->sourceWidth) - x;
    if (y + h > t->sourceHeight) h = int64_t(t->sourceHeight) - y;
    if (x >= t->sourceWidth || y >= t->sourceHeight || w < 1 || h < 1) x = y = w = h = 0;
    t->vx = int32_t(x), t->vy = int32_t(y), t->vw = int32_t(w), t->vh = int32_t(h);
  }
  t->inputBpp = LumoraColorMode_bytesPerPixel(t->inputMode);
  t->outputBpp = LumoraColorMode_bytesPerPixel(t->outputMode);
  const int64_t bytes = int64_t(t->outputBpp) * (t->outputWidth > 0 ? t->outputWidth : 0);
  // Rounds up to a multiple of 8 so that consecutive lines in the block stay aligned: 5 RGBA
  // pixels take 20 bytes and get 24.
  t->lineSize = (bytes + 7) & ~int64_t(7);
  // Sizes that no line block could hold, or whose positions and row weights (up to the output
  // height in 1/1024 rows) pass the 32-bit signed weights, are refused like a failed allocation.
  if (t->lineSize > (int64_t(1) << 30) || int64_t(t->outputHeight) * 1024 > INT32_MAX) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "fail to prepare transformer");
    return -1;
  }
  if (t->outputWidth > 0 && t->vw > 0) {
    const bool ok = t->outputWidth == t->vw
                        ? lumora::detail::conversionSupported(t->outputMode, t->inputMode)
                        : lumora::detail::resamplingSupported(t->outputMode, t->inputMode);
    if (!ok) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "unsupported colour modes %d to %d", t->inputMode,
                   t->outputMode);
      return -1;
    }
  }
  if (t->lineSize > 0 && !t->block) {
    const int lines = t->filterMode == 1 ? 7 : 4;
    t->block = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(lines * t->lineSize + 8)));
    if (!t->block) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "fail to prepare transformer");
      return -1;
    }
    uint8_t *p = static_cast<uint8_t *>(ZynMem_alignPointer(t->block, 8));
    uint8_t **slots[] = {&t->scaled, &t->accumulated, &t->saved, &t->filtered,
                         &t->upper,  &t->middle,      &t->lower};
    for (int i = 0; i < lines; i++) *slots[i] = p + i * t->lineSize;
  }
  if (t->outputWidth > 0 && t->outputWidth != t->vw && t->vw > 0 && !t->positions) {
    t->positions = LumoraRowPositions_new(t->outputWidth, t->vw);
  }
  finish(t);
  if (t->target && LumoraBitmap_lock(t->target) == 0) {
    t->targetWidth = LumoraBitmap_getVisibleWidth(t->target);
    t->targetHeight = LumoraBitmap_getVisibleHeight(t->target);
    t->targetBuffer = LumoraBitmap_getBuffer(t->target);
    t->targetLocked = true;
    t->writeMode = LumoraBitmap_getColorMode(t->target);
    t->writeBpp = LumoraBitmap_getBytesPerPixel(t->target);
    t->writePitch = LumoraBitmap_getPitch(t->target);
    if (!t->targetBuffer) {
      // Storage without direct pixels: rows are collected and handed to its row callback.
      LumoraBitmap_unlock(t->target);
      t->targetLocked = false;
      LumoraBitmapOps *ops = t->target->ops;
      if (ops && ops->putRows && t->outputWidth > 0 && t->outputHeight > 0) {
        t->cacheCapacity = t->outputHeight < kCacheRows ? t->outputHeight : kCacheRows;
        t->cache = LumoraBitmap_newWithMode(t->writeMode);
        t->cacheRows =
            static_cast<int32_t *>(ZynMem_alloc(uint64_t(t->cacheCapacity) * sizeof(int32_t)));
        if (t->cache && t->cacheRows &&
            LumoraBitmap_resize(t->cache, t->outputWidth, t->cacheCapacity) == 0 &&
            LumoraBitmap_lock(t->cache) == 0) {
          t->cacheBuffer = LumoraBitmap_getBuffer(t->cache);
          if (!t->cacheBuffer) {
            ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to get buffer for transformer cache");
            LumoraBitmap_unlock(t->cache);
          }
        } else if (t->cache) {
          ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to get buffer for transformer cache");
        }
      }
    }
  }
  t->prepared = true;
  return 0;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(Transformer, "Transformer", sizeof(Transformer), transformerInit,
                 transformerDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(Transformer)

int Transformer_setGeometry(Transformer *t, int32_t sourceWidth, int32_t sourceHeight,
                            int32_t outputWidth, int32_t outputHeight) {
  if (!settable(t)) return -1;
  t->sourceWidth = sourceWidth, t->sourceHeight = sourceHeight;
  t->outputWidth = outputWidth, t->outputHeight = outputHeight;
  return 0;
}

int Transformer_setViewport(Transformer *t, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!settable(t)) return -1;
  t->vx = x, t->vy = y, t->vw = width, t->vh = height;
  return 0;
}

int Transformer_setColorModes(Transformer *t, LumoraColorMode input, LumoraColorMode output) {
  if (!settable(t)) return -1;
  t->inputMode = input, t->outputMode = output;
  return 0;
}

int Transformer_setTarget(Transformer *t, LumoraBitmap *target, int32_t x, int32_t y) {
  if (!settable(t)) return -1;
  t->target = target, t->targetX = x, t->targetY = y;
  return 0;
}

int Transformer_setOutput(Transformer *t, TransformerLineFn callback, void *userData) {
  if (!settable(t)) return -1;
  t->callback = callback, t->userData = userData;
  return 0;
}

int Transformer_setLinearLight(Transformer *t, int32_t flag) {
  if (!settable(t)) return -1;
  t->linear = flag != 0;
  return 0;
}

int Transformer_setBottomUp(Transformer *t, int32_t flag) {
  if (!settable(t)) return -1;
  t->bottomUp = flag != 0;
  return 0;
}

int Transformer_setSharpen(Transformer *t, float amount) {
  if (!settable(t)) return -1;
  t->sharpen = amount;
  if (amount > 0) {
    const float s = 2 * amount * amount;
    const double e1 = std::exp(double(-1 / s)), e2 = std::exp(double(-2 / s));
    // An amount so small that s underflows to 0 is the limit of a vanishing blur: no neighbours.
    const int32_t cross = s > 0 ? int32_t(-1024 * e2 / s) + int32_t(-1024 * e1 / s) : 0;
    // The centre makes up for what the neighbours take away, so the sum stays 1024 and flat areas
    // keep their value. An amount of 1 gives s = 2, cross = -188 - 310 = -498 and centre = 1024 +
    // 1992 = 3016.
    const int32_t centre = 1024 - 4 * cross;
    const int32_t k[9] = {0, cross, 0, cross, centre, cross, 0, cross, 0};
    memcpy(t->kernel, k, sizeof k);
    t->divisor = 1024;
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "calculated sharpen kernel:\n%d %d %d\n%d %d %d\n%d %d %d\n",
                 k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8]);
    t->filterMode = 1;
  } else {
    t->filterMode = 0;
  }
  return 0;
}

int Transformer_setShader(Transformer *t, LumoraShader *shader) {
  if (!settable(t)) return -1;
  // Retaining the new shader before releasing the old one lets the same shader be set again
  // without its count reaching zero in between. A refused retain leaves the old shader in place.
  if (shader && !LumoraShader_retain(shader)) return -1;
  if (t->shader) LumoraShader_release(t->shader);
  t->shader = shader;
  return 0;
}

// One source row may complete no output row, one, or several when enlarging. Rows must arrive from
// the top down without gaps, because their number comes from inputRow alone; those outside the
// window are counted and skipped with result 0.
int Transformer_pushLine(Transformer *t, const uint8_t *row) {
  if (!t || !row) return -1;
  t->started = 1;
  if (!t->prepared && start(t) != 0) return -1;
  t->inputRow++;
  if (t->inputRow < t->vy || int64_t(t->inputRow) >= int64_t(t->vy) + t->vh) return 0;
  const uint8_t *source = row + int64_t(t->vx) * t->inputBpp;
  t->previousCompleted = t->completed;
  t->previousPosition = t->position;
  if (t->outputHeight <= 0) {
    t->completed = 0;
    t->position = 0;
    return 0;
  }
  const uint64_t n = uint64_t(t->inputRow - t->vy + 1);
  // Computed afresh from the row count, so rounding does not build up and the last row lands
  // exactly on outputHeight * 1024. For 3 source rows and 2 output rows the positions are 682,
  // 1365 and 2048. The window check above guarantees that vh is at least 1.
  t->position = uint32_t(n * uint64_t(t->outputHeight) * 1024 / uint64_t(t->vh));
  t->completed = int32_t(t->position >> 10);
  if (t->outputWidth <= 0) return 0;
  if (t->outputHeight == t->vh && !t->shader && t->filterMode != 1) {
    // One source row is one output row: nothing mixes vertically, so the row goes out as soon
    // as it has the output's width and mode (as it is when it has them already).
    const uint8_t *line = source;
    if (t->outputWidth != t->vw || t->outputMode != t->inputMode) {
      LumoraColorSpace_resampleRow(t->scaled, t->outputWidth, t->outputMode, source, t->vw,
                                   t->inputMode, t->positions, int32_t(t->linear));
      line = t->scaled;
    }
    t->outputRow++;
    emitLine(t, line, t->outputRow);
    if (t->outputRow == t->outputHeight - 1 && t->cache && t->rowsHeld) flushCache(t);
    return 0;
  }
  const uint32_t fraction = t->position & 1023;
  // A row that crosses into a new output row gives the finished one just the part before the
  // border. With 3 rows into 2, the second row steps 683, holds back the fraction 341 and merges
  // with 342, which brings 682 up to 1024.
  int32_t weight = int32_t(t->position - t->previousPosition);
  if (t->completed > t->previousCompleted) weight -= int32_t(fraction);
  // With more than 1024 source rows per output row, position may not move at all; such a row still
  // counts with weight 1.
  if (weight == 0) weight = 1;
  LumoraColorSpace_resampleRow(t->scaled, t->outputWidth, t->outputMode, source, t->vw,
                               t->inputMode, t->positions, int32_t(t->linear));
  if (LumoraMerger_mergeLine(t->accumulated, t->outputMode, t->accumulatedWeight, t->scaled,
                             t->outputMode, weight, t->outputWidth, int32_t(t->linear)) != 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "merge line %d failed", t->inputRow);
    return -1;
  }
  t->accumulatedWeight += weight;
  const size_t lineBytes = size_t(t->outputWidth) * size_t(t->outputBpp);
  // Overlays are shaded per output row, so each row of a batch starts again from the unshaded copy
  // in saved. Without them the batch is shaded once and the same line is sent repeatedly.
  const bool overlays = t->shader && LumoraShader_getOverlayCount(t->shader) > 0;
  for (int32_t r = t->previousCompleted; r < t->completed; r++) {
    const bool first = r == t->previousCompleted;
    t->outputRow++;
    if (t->shader) {
      if (overlays) {
        if (first) {
          memcpy(t->saved, t->accumulated, lineBytes);
        } else {
          memcpy(t->accumulated, t->saved, lineBytes);
        }
      }
      if (overlays || first) {
        LumoraShader_shadeRow(t->shader, t->accumulated, t->outputWidth, t->outputMode,
                              t->outputWidth, t->outputHeight, 0, t->outputRow);
      }
    }
    if (t->filterMode == 1) {
      // The filter writes its rows apart, so each output row of a batch enters it unfiltered.
      if (t->outputRow == 0) filterRow(t, t->filtered, t->accumulated);
      if (filterRow(t, t->filtered, t->accumulated)) emitLine(t, t->filtered, t->outputRow - 1);
    } else {
      emitLine(t, t->accumulated, t->outputRow);
    }
    if (t->outputRow == t->outputHeight - 1) {
      if (t->filterMode == 1) {
        // The rotation has left the last line in middle; feeding it once more as its own lower
        // neighbour yields the final row.
        if (filterRow(t, t->filtered, t->middle)) {
          emitLine(t, t->filtered, t->outputHeight - 1);
        } else {
          ZynLog_print(ZYN_LOG_ERROR, kTag,
                       "convolution should have output when transformer flushes.");
        }
      }
      if (t->cache && t->rowsHeld) flushCache(t);
    }
  }
  if (t->completed > t->previousCompleted) {
    t->accumulatedWeight = 0;
    // The held-back part of this source row opens the next output row. In the 3 to 2 example it
    // weighs 341, and the third row adds 683 to reach 1024 again.
    if (fraction > 0) {
      memcpy(t->accumulated, t->scaled, lineBytes);
      t->accumulatedWeight = int32_t(fraction);
    }
  }
  return 0;
}

}  // extern "C"

// ---- The line merger ----

namespace {

// Colours are weighted by line weight times alpha, so nearly transparent pixels barely tint the
// result. With a and g both 512, a red of 200 at alpha 255 and a red of 100 at alpha 85 give m =
// 130560 and o = 43520: red becomes 175 and alpha 170.
template <bool Linear>
void mergeStraight(uint8_t *acc, const uint8_t *line, int32_t count, uint64_t a, uint64_t g,
                   int alphaAt) {
  Divider pair, total;
  total.set(a + g);
  for (int32_t i = 0; i < count; i++) {
    uint8_t *p = acc + 4 * int64_t(i);
    const uint8_t *q = line + 4 * int64_t(i);
    const uint64_t m = a * p[alphaAt], o = g * q[alphaAt];
    if (m == 0) {
      memcpy(p, q, 4);
      continue;
    }
    if (o == 0) continue;
    // The two checks above leave m and o both greater than 0, so pair does not get a zero divisor.
    pair.set(m + o);
    for (int k = 0; k < 4; k++) {
      if (k == alphaAt) continue;
      if (Linear) {
        p[k] = fromLinear(uint32_t(pair(o * toLinear(q[k]) + m * toLinear(p[k]))));
      } else {
        p[k] = uint8_t(pair(o * q[k] + m * p[k]));
      }
    }
    p[alphaAt] = uint8_t(total(m + o));
  }
}

// Every byte weighted by the line weights; alphaAt (-1: none) stays out of linear light.
template <bool Linear>
void mergeBytes(uint8_t *acc, const uint8_t *line, int64_t bytes, int32_t bpp, uint64_t a,
                uint64_t g, int alphaAt) {
  // A weighted mean per byte: with weights 682 and 342, the values 100 and 200 give 136600 / 1024,
  // that is 133.
  Divider total;
  total.set(a + g);
  for (int64_t i = 0; i < bytes; i++) {
    const bool colour = Linear && (alphaAt < 0 || i % bpp != alphaAt);
    if (colour) {
      acc[i] = fromLinear(uint32_t(total(g * toLinear(line[i]) + a * toLinear(acc[i]))));
    } else {
      acc[i] = uint8_t(total(g * line[i] + a * acc[i]));
    }
  }
}

}  // namespace

extern "C" {

// Mixes line into accumulated in place and leaves the weights to the caller, which adds lineWeight
// after success.
int LumoraMerger_mergeLine(uint8_t *accumulated, LumoraColorMode accumulatedMode,
                           int32_t accumulatedWeight, const uint8_t *line, LumoraColorMode lineMode,
                           int32_t lineWeight, int32_t count, int32_t linear) {
  if (accumulatedWeight < 0 || lineWeight < 0 || !accumulated || !line) return -1;
  const int32_t bpp = LumoraColorMode_bytesPerPixel(accumulatedMode);
  if (bpp <= 0 || LumoraColorMode_bytesPerPixel(lineMode) <= 0) return -1;
  if (accumulatedMode != lineMode) {
    ZynLog_print(ZYN_LOG_WARNING, "lumora::merger",
                 "merging between different colorspace not supported");
    return -1;
  }
  if (lineWeight == 0 || count <= 0) return 0;
  // Weight 0 marks the accumulated bytes as unused, so they are overwritten unread.
  if (accumulatedWeight == 0) {
    memcpy(accumulated, line, size_t(count) * size_t(bpp));
    return 0;
  }
  const uint64_t a = uint64_t(accumulatedWeight), g = uint64_t(lineWeight);
  const int64_t bytes = int64_t(count) * bpp;
  switch (accumulatedMode) {
    case LUMORA_MODE_RGBA:
    case LUMORA_MODE_ARGB: {
      const int alphaAt = accumulatedMode == LUMORA_MODE_RGBA ? 3 : 0;
      if (linear) {
        mergeStraight<true>(accumulated, line, count, a, g, alphaAt);
      } else {
        mergeStraight<false>(accumulated, line, count, a, g, alphaAt);
      }
      return 0;
    }
    // Premultiplied colours already carry their alpha, so the bytes can be averaged directly;
    // alphaAt matters here for linear light alone.
    case LUMORA_MODE_RGBA_PREMUL:
    case LUMORA_MODE_ARGB_PREMUL: {
      const int alphaAt = accumulatedMode == LUMORA_MODE_RGBA_PREMUL ? 3 : 0;
      if (linear) {
        mergeBytes<true>(accumulated, line, bytes, bpp, a, g, alphaAt);
      } else {
        mergeBytes<false>(accumulated, line, bytes, bpp, a, g, alphaAt);
      }
      return 0;
    }
    default:
      if (linear) {
        mergeBytes<true>(accumulated, line, bytes, bpp, a, g, -1);
      } else {
        mergeBytes<false>(accumulated, line, bytes, bpp, a, g, -1);
      }
      return 0;
  }
}

}  // extern "C"
