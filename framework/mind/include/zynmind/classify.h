/* Results of a network run: the best classes of a single score vector (ZynCNNClassify), and the
   boxes, scores and features of a detector or its mask. */
#ifndef ZYNMIND_CLASSIFY_H
#define ZYNMIND_CLASSIFY_H

#include "zynmind/runtime.h"

ZYN_BEGIN_DECLS

typedef struct ZynCNNClassify ZynCNNClassify;

ZYN_CLASS_DECLARE(ZynCNNClassify)
/* n entries of (class -1, score 0); null for n <= 0. */
ZynCNNClassify *ZynCNNClassify_new(int32_t n);
int32_t ZynCNNClassify_getCount(const ZynCNNClassify *result);
/* -1, respectively 0, out of range. */
int32_t ZynCNNClassify_classAt(const ZynCNNClassify *result, int32_t i);
float ZynCNNClassify_getScore(const ZynCNNClassify *result, int32_t i);
int ZynCNNClassify_setEntry(ZynCNNClassify *result, int32_t i, int32_t cls, float score);

/* Runs the input and picks the count best scores of its single vector output (halved when the
   flag is set); null on failure. */
ZynCNNClassify *ZynCNNRuntime_classify(ZynCNNRuntime *runtime, ZynTensor *input, int halve,
                                       int32_t count);

/* Runs the input and turns the outputs into detection results: {boxes, scores, features} of the
   suppression for three outputs (boxes, features, scores), the mask of one output of rank 2 or
   3; four outputs (boxes, classes, scores, count) are only logged. Null otherwise. */
ZynTensorSet *ZynCNNRuntime_detect(ZynCNNRuntime *runtime, ZynTensor *input);

ZYN_END_DECLS

#endif
