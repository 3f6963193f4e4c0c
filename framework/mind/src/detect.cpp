// Detection results: a run's outputs as boxes, scores and features of an SSD-style network (with
// the soft suppression), the log of a four-output detector, or a mask.
#include <algorithm>
#include <cmath>

#include "zynmind_internal.h"
#include "zynsal/log.h"

using namespace zynmind::detail;

namespace {

// Turns one run's outputs into a detection result, choosing the path by how many outputs the
// network gave. Four outputs are only logged and yield null; three go through shape checks to
// selectedSet; a single output of rank 2 or 3 is wrapped in a new set. The helpers read packed
// float tensors by flat index and answer NaN where nothing can be read, so the logging path needs
// no checks of its own per value.
int64_t valueCount(ZynTensor *t) {
  int64_t n = t ? 1 : 0;
  // The product runs over the dimensions, so 2x3x4 gives 24; a tensor of rank 0 keeps the starting
  // 1, and null gives 0.
  for (int32_t i = 0; t && i < ZynTensor_getRank(t); ++i) n *= ZynTensor_getDim(t, i);
  return n;
}

// Value i of a packed float tensor (of any rank), or NaN.
float valueAt(ZynTensor *t, int64_t i) {
  // The flat index is only right when the elements lie without gaps, hence the contiguity test.
  if (!t || ZynTensor_getType(t) != ZYN_TENSOR_FLOAT || !ZynTensor_isContiguous(t) || i < 0 ||
      i >= valueCount(t)) {
    return NAN;
  }
  const auto *first = static_cast<const float *>(ZynTensor_getPointerv(t, 0, nullptr));
  return first ? first[i] : NAN;
}

ZynTensorSet *fourOutputs(ZynTensorSet *out) {
  ZynTensor *boxes = ZynTensorSet_get(out, 0), *classes = ZynTensorSet_get(out, 1);
  ZynTensor *scores = ZynTensorSet_get(out, 2);
  const float c = valueAt(ZynTensorSet_get(out, 3), 0);
  // Written as a negated comparison so that NaN, which valueAt gives for a missing or non-float
  // count, is refused along with zero and negatives.
  if (!(c > 0.0f)) {
    ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "detector output: %d detected", 0);
    return nullptr;
  }
  // The clamp comes before the cast because converting a float too large for the integer type is
  // undefined. Adding 0.5 rounds to nearest: 2.6 gives 3, while 0.3 passes the test above and
  // still gives 0.
  int64_t n = c >= 2147483647.0f ? INT32_MAX : int64_t(c + 0.5f);
  // A model's count never reads past its outputs.
  const int64_t rows =
      ZynTensor_getRank(boxes) >= 1 && valueCount(boxes) >= 4 ? valueCount(boxes) / 4 : 0;
  // With a count of 100, 40 box values (10 rows), 8 classes and 10 scores, n becomes 8.
  n = std::min<int64_t>({n, rows, valueCount(classes), valueCount(scores)});
  ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "detector output: %d detected", int(n));
  for (int64_t i = 0; i < n; ++i) {
    ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "Box #%d: (%f, %f, %f, %f) class: %d %s  score: %f",
                 int(i), double(valueAt(boxes, 4 * i)), double(valueAt(boxes, 4 * i + 1)),
                 double(valueAt(boxes, 4 * i + 2)), double(valueAt(boxes, 4 * i + 3)),
                 int(std::lround(valueAt(classes, i))), "???", double(valueAt(scores, i)));
  }
  return nullptr;
}

}  // namespace

extern "C" ZynTensorSet *ZynCNNRuntime_detect(ZynCNNRuntime *runtime, ZynTensor *input) {
  ZynTensorSet *out = runOne(runtime, input);
  if (!out) return nullptr;
  ZynTensorSet *result = nullptr;
  const int32_t count = ZynTensorSet_getCount(out);
  if (count == 4) {
    result = fourOutputs(out);
  } else if (count == 3) {
    ZynTensor *boxes = ZynTensorSet_get(out, 0), *features = ZynTensorSet_get(out, 1);
    ZynTensor *scores = ZynTensorSet_get(out, 2);
    const int32_t n = ZynTensor_getRank(boxes) == 2 ? ZynTensor_getDim(boxes, 0) : 0;
    const int32_t s = ZynTensor_getRank(scores) == 1 ? ZynTensor_getDim(scores, 0) : 0;
    // A wrong rank was turned into 0 above, so it ends here too, as do two empty outputs.
    if (n != s || n == 0) {
      ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "got %d scores but %d boxes", s, n);
    } else if (ZynTensor_getRank(features) == 2 && ZynTensor_getDim(features, 0) == s) {
      result = selectedSet(boxes, features, scores, 10, 0.0f, 1.0f, 0.35f, 0.15f);
    }
  } else if (count == 1) {
    ZynTensor *mask = ZynTensorSet_get(out, 0);
    const int32_t rank = ZynTensor_getRank(mask);
    if (rank == 2 || rank == 3) {
      ZynLog_print(ZYN_LOG_DEBUG, kTagRuntime, "mask output: %ux%u %u layers",
                   unsigned(ZynTensor_getDim(mask, 0)), unsigned(ZynTensor_getDim(mask, 1)),
                   unsigned(rank == 3 ? ZynTensor_getDim(mask, 2) : 1));
      result = ZynTensorSet_new();
      // A set that could not take the mask is dropped, so the caller gets null and not an empty
      // set.
      if (result && ZynTensorSet_add(result, mask) != 0) {
        ZynTensorSet_release(result);
        result = nullptr;
      }
    }
  } else {
    ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "unsupported number of outputs for detector (%ld)",
                 (long)count);
  }
  // All branches meet here to give the run's outputs back; an early return from one of them would
  // leak the set.
  ZynTensorSet_release(out);
  return result;
}
