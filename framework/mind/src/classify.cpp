// Classification: the count best entries of a network's single score vector.
#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

// Picks the highest-scoring classes from a network's one-row output and hands them back as a list
// of class and score pairs. ZynCNNRuntime_classify wraps the input in a tensor set through runOne,
// runs the network, and repeatedly takes the largest remaining score. The result object owns its
// entries array, which classifyDestroy frees when the last reference goes. Null or out-of-range
// arguments to the accessors give neutral values, so class -1 means both an unfilled entry and a
// bad index.
void *classifyInit(void *object, int32_t) {
  *static_cast<ZynCNNClassify *>(object) = ZynCNNClassify{};
  return object;
}

void classifyDestroy(void *object) {
  auto *c = static_cast<ZynCNNClassify *>(object);
  ZynMem_free(c->entries);
  c->entries = nullptr;
}

}  // namespace

namespace zynmind::detail {

// Runs one tensor through the runtime; the output set or null.
ZynTensorSet *runOne(ZynCNNRuntime *runtime, ZynTensor *input) {
  if (!runtime || !runtime->network) return nullptr;
  ZynTensorSet *in = ZynTensorSet_new();
  if (!in) return nullptr;
  ZynTensorSet *out = ZynTensorSet_add(in, input) == 0 ? ZynCNNRuntime_run(runtime, in) : nullptr;
  ZynTensorSet_release(in);
  return out;
}

}  // namespace zynmind::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynCNNClassify, "ZynCNNClassify", sizeof(ZynCNNClassify), classifyInit,
                 classifyDestroy, nullptr)

ZynCNNClassify *ZynCNNClassify_new(int32_t n) {
  if (n <= 0) return nullptr;
  auto *c = static_cast<ZynCNNClassify *>(ZynCNNClassify_alloc());
  if (!c) return nullptr;
  c->entries = static_cast<ZynCNNClassify::Entry *>(
      ZynMem_alloc(uint64_t(n) * sizeof(ZynCNNClassify::Entry)));
  if (!c->entries) {
    ZynCNNClassify_release(c);
    return nullptr;
  }
  c->count = n;
  // Entries the search does not reach keep class -1 and score 0, so a caller can ask for more
  // entries than there are classes.
  for (int32_t i = 0; i < n; ++i) c->entries[i] = {-1, 0.0f};
  return c;
}

int32_t ZynCNNClassify_getCount(const ZynCNNClassify *result) { return result ? result->count : 0; }

int32_t ZynCNNClassify_classAt(const ZynCNNClassify *result, int32_t i) {
  return result && i >= 0 && i < result->count ? result->entries[i].cls : -1;
}

float ZynCNNClassify_getScore(const ZynCNNClassify *result, int32_t i) {
  return result && i >= 0 && i < result->count ? result->entries[i].score : 0.0f;
}

int ZynCNNClassify_setEntry(ZynCNNClassify *result, int32_t i, int32_t cls, float score) {
  if (!result || i < 0 || i >= result->count) return -1;
  result->entries[i] = {cls, score};
  return 0;
}

ZynCNNClassify *ZynCNNRuntime_classify(ZynCNNRuntime *runtime, ZynTensor *input, int halve,
                                       int32_t count) {
  ZynTensorSet *out = runOne(runtime, input);
  if (!out) return nullptr;
  ZynCNNClassify *result = nullptr;
  int32_t outputs = ZynTensorSet_getCount(out);
  ZynTensor *scores = ZynTensorSet_get(out, 0);
  if (outputs != 1) {
    ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "unsupported number of outputs for classifier (%ld)",
                 (long)outputs);
  } else if (!scores) {
    ZynLog_print(ZYN_LOG_ERROR, kTagRuntime, "failed to run network");
  } else if (ZynTensor_getRank(scores) != 1) {
    ZynLog_print(ZYN_LOG_ERROR, kTagRuntime, "classify output should be a vector");
  } else if (count > 0 && (result = ZynCNNClassify_new(count))) {
    float factor = halve ? 0.5f : 1.0f;
    int32_t length = ZynTensor_getDim(scores, 0);
    auto *v = static_cast<float *>(ZynTensor_getPointer1(scores, 0));
    for (int32_t i = 0; i < count; ++i) {
      int32_t lead = -1;
      for (int32_t j = 0; v && j < length; ++j) {
        // Negative and NaN scores fail the first test, and the strict comparison gives a tie to
        // the lower index. Scores {0.1, 0.7, 0.2} with count 2 give classes 1 and 2, with 0.35 and
        // 0.1 as scores when halve is set.
        if (v[j] >= 0.0f && (lead < 0 || v[j] > v[lead])) lead = j;
      }
      if (lead < 0) break;
      result->entries[i] = {lead, v[lead] * factor};
      // Marks the score as taken, since -1 fails the test above in later rounds. It overwrites the
      // network's output, which is released below and not returned.
      v[lead] = -1.0f;
    }
  }
  ZynTensorSet_release(out);
  return result;
}

}  // extern "C"
