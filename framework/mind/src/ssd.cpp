// Single-shot detector post-processing: the layer class "ssdanchors" makes the grid of anchor
// boxes once per runtime and puts it in front of its inputs; "nms" and the detection results
// pick the best boxes with a suppression that lowers the scores of overlapping boxes (Gaussian
// or linear decay, or removal).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

constexpr const char *kAnchorTag = "zynmind::ssdanchors";
constexpr const char *kNmsTag = "zynmind::nms";
constexpr int32_t kAnchorSlot = 0;
// The most anchors one layer may make: feature maps and strides come from the caller.
constexpr int64_t kMaxAnchors = int64_t(1) << 22;

// ---- ssdanchors ----

struct SizePair {
  float ratio, scale;
};

// Spaces the scales evenly from minScale to maxScale. With 0.2, 0.95 and 6 steps, index 1 gives
// 0.2 + 0.75 / 5 = 0.35. A single step takes the middle, which also avoids dividing by zero.
float scaleAt(const ZynCNNSsdAnchorOptions &o, int32_t i, int32_t strides) {
  if (strides == 1) return (o.minScale + o.maxScale) * 0.5f;
  return o.minScale + (o.maxScale - o.minScale) * float(i) / float(strides - 1);
}

// Destructor handed to setLayerData, so the anchors are released when the runtime drops its layer
// data.
void dropAnchors(ZynCNNRuntime *, ZynCNNLayer *, int32_t, void *data) {
  ZynMatrix_release(static_cast<ZynMatrix *>(data));
}

// The anchors of the options, or null (with the message).
ZynMatrix *generateAnchors(const ZynCNNSsdAnchorOptions &o) {
  int32_t strides = o.strideCount;
  // The options describe the grids either by explicit feature map sizes or by strides over the
  // input. Explicit sizes win when both are present.
  const bool shapes = o.featureMapHeightCount > 0;
  if (shapes) {
    if (strides != 0) {
      ZynLog_print(ZYN_LOG_INFO, kAnchorTag,
                   "feature map shapes defined, strides will be ignored.");
    }
    // There must be one height and one width per layer, because the loop below indexes both arrays
    // by layer.
    if (o.featureMapHeightCount != o.layerCount || o.featureMapWidthCount != o.layerCount) {
      ZynLog_print(ZYN_LOG_WARNING, kAnchorTag,
                   "feature map (%d x %d) should match number of layers (%d).",
                   o.featureMapHeightCount, o.featureMapWidthCount, o.layerCount);
      return nullptr;
    }
    strides = 0;
  } else if (strides <= 0) {
    ZynLog_print(ZYN_LOG_WARNING, kAnchorTag,
                 "Both feature map shape and strides are missing, must define one.");
    return nullptr;
  }
  if (o.multiscale) {
    ZynLog_print(ZYN_LOG_INFO, kAnchorTag, "multiscale anchors generation not supported.");
    return nullptr;
  }
  // Checked before the loops index the option arrays. The feature map counts equal layerCount in
  // their mode, so they are bounded too.
  const int32_t maxCount = 8;
  if (o.layerCount > maxCount || strides > maxCount || o.aspectRatioCount > maxCount ||
      o.layerCount < 0 || o.aspectRatioCount < 0) {
    ZynLog_print(ZYN_LOG_WARNING, kAnchorTag, "more than %d layers, strides or aspect ratios",
                 maxCount);
    return nullptr;
  }
  std::vector<float> boxes;
  int32_t layer = 0;
  // Each round makes one grid. With strides it may cover several layers: strides 8, 16, 16, 16
  // give one grid for layer 0 and one shared by layers 1 to 3.
  while (layer < o.layerCount) {
    std::vector<SizePair> sizes;
    int32_t last = layer;
    // With feature map shapes every layer stands alone: strides are absent, so each step takes
    // one layer and the generation always advances.
    if (shapes) {
      for (int32_t r = 0; r < o.aspectRatioCount; ++r) {
        sizes.push_back({o.aspectRatios[r], scaleAt(o, layer, o.layerCount)});
      }
      if (o.interpolatedScaleAspectRatio > 0) {
        // The extra box lies between this scale and the next as their geometric mean: 0.2 and 0.45
        // give 0.3. The last layer has no next scale, so 1.0 stands in.
        const float next = layer == o.layerCount - 1 ? 1.0f : scaleAt(o, layer + 1, o.layerCount);
        sizes.push_back(
            {o.interpolatedScaleAspectRatio, std::sqrt(scaleAt(o, layer, o.layerCount) * next)});
      }
      last = layer + 1;
    } else {
      // Neighbours with the same stride share one grid, so their sizes gather in one list. Three
      // such layers with one aspect ratio and the interpolated box give six boxes per cell.
      while (last < strides && o.strides[last] == o.strides[layer]) {
        // The reduced first layer takes these three fixed shapes in place of the aspect ratios and
        // the interpolated box.
        if (last == 0 && o.reduceBoxesInLowestLayer > 0) {
          sizes.push_back({1.0f, 0.1f});
          sizes.push_back({2.0f, scaleAt(o, 0, strides)});
          sizes.push_back({0.5f, scaleAt(o, 0, strides)});
        } else {
          for (int32_t r = 0; r < o.aspectRatioCount; ++r) {
            sizes.push_back({o.aspectRatios[r], scaleAt(o, last, strides)});
          }
          if (o.interpolatedScaleAspectRatio > 0) {
            const float next = last == strides - 1 ? 1.0f : scaleAt(o, last + 1, strides);
            sizes.push_back(
                {o.interpolatedScaleAspectRatio, std::sqrt(scaleAt(o, last, strides) * next)});
          }
        }
        ++last;
      }
      if (last == layer) break;  // a layer past the strides: nothing more to group
    }
    int32_t rows, cols;
    if (shapes) {
      rows = int32_t(o.featureMapHeights[layer]);
      cols = int32_t(o.featureMapWidths[layer]);
    } else {
      const float stride = float(o.strides[layer]);
      // Stops before dividing by a zero or negative stride. Grids made in earlier rounds are kept.
      if (stride <= 0) break;
      // Rounded up so a partly covered cell at the edge still counts: 300 pixels at stride 16 are
      // 18.75, which makes 19 cells.
      rows = int32_t(std::ceil(float(o.inputHeight) / stride));
      cols = int32_t(std::ceil(float(o.inputWidth) / stride));
    }
    // Tested before the grid is filled, and together with the boxes of earlier grids, so the
    // vector does not first grow past the limit.
    if (rows > 0 && cols > 0 &&
        int64_t(rows) * cols * int64_t(sizes.size()) + int64_t(boxes.size() / 4) > kMaxAnchors) {
      ZynLog_print(ZYN_LOG_WARNING, kAnchorTag, "too many anchors");
      return nullptr;
    }
    // The order of rows, then columns, then sizes fixes the index of an anchor. Scores must come
    // in the same order, since selection pairs them with boxes by position.
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < cols; ++x) {
        for (const SizePair &s : sizes) {
          // Centres are relative to the grid, so boxes do not depend on the input size in pixels.
          // With 2 columns and an offset of 0.5 the centres lie at 0.25 and 0.75.
          const float cx = (float(x) + o.anchorOffsetX) / float(cols);
          const float cy = (float(y) + o.anchorOffsetY) / float(rows);
          float w = 1.0f, h = 1.0f;
          // With a fixed size all boxes are 1 by 1, and the size list matters just for how many
          // boxes a cell gets.
          if (!o.fixedAnchorSize) {
            h = s.scale / std::sqrt(s.ratio);
            w = s.scale * std::sqrt(s.ratio);
          }
          // Stored as left, top, right, bottom. Boxes near the border are not clipped: centre 0.25
          // with width 1 runs from -0.25 to 0.75.
          boxes.insert(boxes.end(), {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
        }
      }
    }
    layer = last;
  }
  const int64_t n = int64_t(boxes.size() / 4);
  if (n < 1) return nullptr;
  // One row with a column per anchor and four channels, so the whole vector fits in a single copy.
  ZynMatrix *m = ZynMatrix_createAligned(1, int32_t(n), 4, 16);
  if (m) memcpy(ZynMatrix_getRow(m, 0), boxes.data(), boxes.size() * sizeof(float));
  return m;
}

// Makes the anchors and leaves them in the runtime's layer data, so runtimes sharing a network
// each have their own.
int anchorsPrepare(ZynCNNRuntime *rt, ZynGraphNode *, ZynCNNLayer *layer) {
  auto *o = static_cast<ZynCNNSsdAnchorOptions *>(privateOf(layer, "ssdanchors"));
  if (!o) return -1;
  if (ZynCNNRuntime_getLayerData(rt, layer, kAnchorSlot)) return 0;
  ZynMatrix *anchors = generateAnchors(*o);
  if (!anchors) return -1;
  // A refused store leaves the matrix with this function, which then has to release it.
  if (!ZynCNNRuntime_setLayerData(rt, layer, kAnchorSlot, anchors, dropAnchors)) {
    ZynMatrix_release(anchors);
    return -1;
  }
  return 0;
}

// Puts the anchors first, in front of the layer's inputs. That is the place where ZynCNNNms_run
// expects the boxes, so the set can go on to an "nms" layer.
ZynMatrixSet *anchorsForward(ZynCNNRuntime *rt, ZynCNNLayer *layer, ZynMatrixSet *input) {
  auto *anchors = static_cast<ZynMatrix *>(ZynCNNRuntime_getLayerData(rt, layer, kAnchorSlot));
  if (!anchors) {
    ZynLog_print(ZYN_LOG_WARNING, kAnchorTag, "SSD Anchors: %lu inputs NULL anchors",
                 (unsigned long)ZynMatrixSet_getCount(input));
    return nullptr;
  }
  ZynMatrixSet *out = ZynMatrixSet_new();
  // The anchors stay owned by the layer data and are not released here. The input may be null, as
  // it is when the node has no incoming matrices, and the output is then the anchors alone.
  if (!out || ZynMatrixSet_add(out, anchors) != 0 ||
      (input && ZynMatrixSet_addAll(out, input) != 0)) {
    ZynMatrixSet_release(out);
    return nullptr;
  }
  return out;
}

void anchorsDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

// ---- nms ----

struct NmsParams {
  float lower, upper, threshold, sigma;
  int32_t maxOutputs;
};

NmsParams *nmsOf(const ZynCNNLayer *layer) {
  return static_cast<NmsParams *>(privateOf(layer, "nms"));
}

// The order of the five values is the stored format; nmsLoadParams must read them in the same
// order.
int nmsSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  NmsParams *p = nmsOf(layer);
  if (!p) return -1;
  ZynRiffWriter_writeFloat(w, p->lower);
  ZynRiffWriter_writeFloat(w, p->upper);
  ZynRiffWriter_writeFloat(w, p->threshold);
  ZynRiffWriter_writeFloat(w, p->sigma);
  return ZynRiffWriter_writeU32(w, uint32_t(p->maxOutputs));
}

int nmsLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  NmsParams *p = nmsOf(layer);
  if (!p) return -1;
  // Read into a local copy first, so a truncated stream leaves the layer's present settings as
  // they were.
  NmsParams v;
  v.lower = ZynRiffReader_readFloat(r);
  v.upper = ZynRiffReader_readFloat(r);
  v.threshold = ZynRiffReader_readFloat(r);
  v.sigma = ZynRiffReader_readFloat(r);
  v.maxOutputs = ZynRiffReader_readI32(r);
  if (ZynRiffReader_failed(r)) return -1;
  // A negative stored count becomes 0, the value for no limit.
  if (v.maxOutputs < 0) v.maxOutputs = 0;
  *p = v;
  return 0;
}

int nmsCreate(ZynCNNLayer *layer) {
  auto *p = static_cast<NmsParams *>(ZynMem_alloc(sizeof(NmsParams)));
  if (!p) return -1;
  *p = NmsParams{0.0f, 1.0f, 0.35f, 0.15f, 0};
  return ZynCNNLayer_setPrivate(layer, p);
}

// Converts to tensors, runs the selection and converts back. Each step is skipped if the one
// before it failed, and null comes out at the end.
ZynMatrixSet *nmsForward(ZynCNNRuntime *, ZynCNNLayer *layer, ZynMatrixSet *input) {
  NmsParams *p = nmsOf(layer);
  if (!p || !input) return nullptr;
  ZynTensorSet *tensors = ZynTensorSet_fromMatrixSet(input);
  ZynTensorSet *result =
      tensors ? ZynCNNNms_run(tensors, p->maxOutputs, p->lower, p->upper, p->threshold, p->sigma)
              : nullptr;
  ZynTensorSet_release(tensors);
  ZynMatrixSet *out = result ? ZynMatrixSet_fromTensorSet(result) : nullptr;
  ZynTensorSet_release(result);
  return out;
}

void nmsDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

// One score with a copy of its box. Both indices are kept because candidates are reordered during
// selection, while results must point to the caller's tensors.
struct Candidate {
  float box[4];
  float score;
  int32_t cls;
  int32_t scoreIndex;
  int32_t anchor;
};

// The loops here walk the values with plain pointer arithmetic, so a tensor of another type, or
// one with gaps between its elements, gives null.
const float *floatsOf(ZynTensor *t) {
  return t && ZynTensor_getType(t) == ZYN_TENSOR_FLOAT && ZynTensor_isContiguous(t)
             ? static_cast<const float *>(ZynTensor_getPointerv(t, 0, nullptr))
             : nullptr;
}

// Area of the intersection divided by area of the union. Boxes (0, 0, 2, 2) and (1, 0, 3, 2) share
// 2 of 4 + 4 - 2 = 6, which gives 0.33. Boxes that merely touch give 0.
float overlap(const float *a, const float *b) {
  const float lo0 = std::max(a[0], b[0]), hi0 = std::min(a[2], b[2]);
  const float lo1 = std::max(a[1], b[1]), hi1 = std::min(a[3], b[3]);
  if (lo0 >= hi0 || lo1 >= hi1) return 0.0f;
  const float inter = (hi0 - lo0) * (hi1 - lo1);
  const float areaA = (a[2] - a[0]) * (a[3] - a[1]), areaB = (b[2] - b[0]) * (b[3] - b[1]);
  const float denominator = areaA + areaB - inter;
  return denominator <= 0.0f ? 0.0f : inter / denominator;
}

// A float tensor of the sizes filled from values; null on failure.
ZynTensor *floatTensor(int32_t rank, const int32_t *dims, const std::vector<float> &values) {
  ZynTensor *t = ZynTensor_createArray(ZYN_TENSOR_FLOAT, 0, rank, dims);
  if (t && !values.empty() && ZynTensor_copyFrom(t, values.data()) != 0) {
    ZynTensor_release(t);
    return nullptr;
  }
  return t;
}

}  // namespace

namespace zynmind::detail {

// The create function supplies default settings, which loading can then replace through
// nmsLoadParams.
ZynCNNLayerClass *registerNmsClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "nms");
  ZynCNNLayerClass_setCreate(cls, nmsCreate);
  ZynCNNLayerClass_setDestroy(cls, nmsDestroy);
  ZynCNNLayerClass_setSaveParams(cls, nmsSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, nmsLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, nmsForward);
}

// There is no create function here: the options come from setupAnchors when the node is added, and
// prepare fails without them.
ZynCNNLayerClass *registerSsdAnchorsClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "ssdanchors");
  ZynCNNLayerClass_setDestroy(cls, anchorsDestroy);
  ZynCNNLayerClass_setPrepare(cls, anchorsPrepare);
  return ZynCNNLayerClass_setForwardSet(cls, anchorsForward);
}

// The best boxes of the three tensors as a result set (boxes [n, 4], scores [n], features
// [n, f] when given); null for no result.
ZynTensorSet *selectedSet(ZynTensor *boxes, ZynTensor *features, ZynTensor *scores, int32_t k,
                          float lower, float upper, float threshold, float sigma) {
  const int32_t count = ZynTensor_getDim(scores, 0);
  // A k of 0 or less, or one above the number of scores, means all scores.
  if (k <= 0 || k > count) k = count;
  if (k < 1 || (features && !floatsOf(features))) return nullptr;
  const size_t slots = static_cast<size_t>(k);
  // Select writes up to k entries to each of these buffers, so they are sized before the call and
  // just the first n are read afterwards.
  std::vector<int32_t> scoreIndex(slots), anchorIndex(slots);
  std::vector<float> best(slots);
  const int32_t n =
      ZynCNNNms_select(boxes, nullptr, scores, k, scoreIndex.data(), anchorIndex.data(), lower,
                       upper, threshold, sigma, best.data());
  if (n < 1) return nullptr;
  const float *b = floatsOf(boxes);
  std::vector<float> outBoxes, outScores(best.begin(), best.begin() + n), outFeatures;
  for (int32_t i = 0; i < n; ++i) {
    // Boxes are looked up by anchor and features by score. With two scores per anchor, score 5
    // takes box 2 but feature row 5.
    outBoxes.insert(outBoxes.end(), b + int64_t(anchorIndex[size_t(i)]) * 4,
                    b + int64_t(anchorIndex[size_t(i)]) * 4 + 4);
  }
  const int32_t f = features ? ZynTensor_getDim(features, 1) : 0;
  if (features) {
    const float *fv = floatsOf(features);
    for (int32_t i = 0; i < n; ++i) {
      const float *row = fv + int64_t(scoreIndex[size_t(i)]) * f;
      outFeatures.insert(outFeatures.end(), row, row + f);
    }
  }
  const int32_t boxDims[2] = {n, 4}, scoreDims[1] = {n}, featureDims[2] = {n, f};
  ZynTensorSet *set = ZynTensorSet_new();
  ZynTensor *parts[3] = {floatTensor(2, boxDims, outBoxes), floatTensor(1, scoreDims, outScores),
                         features ? floatTensor(2, featureDims, outFeatures) : nullptr};
  bool ok = set && parts[0] && parts[1] && (!features || parts[2]);
  // The features come last in the result, whereas the input set has them in the middle.
  for (int i = 0; ok && i < (features ? 3 : 2); ++i) ok = ZynTensorSet_add(set, parts[i]) == 0;
  // The set holds its own references after a successful add, so the local ones are dropped whether
  // or not the set was completed.
  for (ZynTensor *t : parts) ZynTensor_release(t);
  if (!ok) {
    ZynTensorSet_release(set);
    return nullptr;
  }
  return set;
}

}  // namespace zynmind::detail

extern "C" {

// Fills in a square box, cell-centred anchors and a fixed size. The number of layers, the scales
// and the input size are not set here and remain for the caller to fill in.
ZynCNNSsdAnchorOptions *ZynCNNSsdAnchors_initOptions(ZynCNNSsdAnchorOptions *o) {
  if (!o) return nullptr;
  *o = ZynCNNSsdAnchorOptions{};
  o->anchorOffsetX = 0.5f;
  o->anchorOffsetY = 0.5f;
  o->strideCount = 1;
  o->strides[0] = 1;
  o->aspectRatioCount = 1;
  o->aspectRatios[0] = 1.0f;
  o->interpolatedScaleAspectRatio = 1.0f;
  o->fixedAnchorSize = 1;
  return o;
}

static int setupAnchors(ZynCNNLayer *layer, void *data) {
  // The node gets its own copy, so the caller's options may go away after the call. Null options
  // give the defaults.
  auto *o = static_cast<ZynCNNSsdAnchorOptions *>(ZynMem_alloc(sizeof(ZynCNNSsdAnchorOptions)));
  if (!o) return -1;
  if (data) {
    *o = *static_cast<const ZynCNNSsdAnchorOptions *>(data);
  } else {
    ZynCNNSsdAnchors_initOptions(o);
  }
  return ZynCNNLayer_setPrivate(layer, o);
}

ZynGraphNode *ZynCNN_addSsdAnchors(ZynCNN *network, const char *name,
                                   const ZynCNNSsdAnchorOptions *options) {
  return addLayerNode(network, name, "ssdanchors", setupAnchors,
                      const_cast<ZynCNNSsdAnchorOptions *>(options));
}

ZynGraphNode *ZynCNN_addNms(ZynCNN *network, const char *name) {
  return addLayerNode(network, name, "nms", nullptr, nullptr);
}

// Picks up to k candidates by falling score and returns how many it wrote to the three output
// arrays. It returns 0 when the input does not fit or nothing qualifies.
int32_t ZynCNNNms_select(ZynTensor *boxes, ZynTensor *classes, ZynTensor *scores, int32_t k,
                         int32_t *scoreIndices, int32_t *anchorIndices, float lower, float upper,
                         float threshold, float sigma, float *outScores) {
  if (ZynTensor_getRank(boxes) != 2 || ZynTensor_getDim(boxes, 1) != 4) {
    ZynLog_print(ZYN_LOG_WARNING, kNmsTag, "invalid SSD boxes (expected 4 but got %u)",
                 unsigned(ZynTensor_getDim(boxes, 1)));
    return 0;
  }
  const float *b = floatsOf(boxes), *s = floatsOf(scores);
  const int32_t anchors = ZynTensor_getDim(boxes, 0);
  if (!b || !s || anchors < 1 || ZynTensor_getRank(scores) != 1 || k < 1 || !scoreIndices ||
      !anchorIndices || !outScores) {
    return 0;
  }
  const int32_t count = ZynTensor_getDim(scores, 0);
  const float *c = nullptr;
  if (classes) {
    c = floatsOf(classes);
    if (!c || ZynTensor_getRank(classes) != 1 || ZynTensor_getDim(classes, 0) != count) return 0;
  }
  // Several scores per anchor are allowed when they divide evenly. With 2 anchors, 6 scores are
  // accepted as 3 each and 5 are refused.
  if (count != anchors && (count < anchors || count % anchors != 0)) {
    ZynLog_print(ZYN_LOG_WARNING, kNmsTag, "invalid %u scores with %u anchors", unsigned(count),
                 unsigned(anchors));
    return 0;
  }
  const int32_t perAnchor = count / anchors;
  std::vector<Candidate> cand;
  for (int32_t i = 0; i < count; ++i) {
    // Written as a negated comparison so that a NaN score is dropped along with the negative ones;
    // a NaN would upset the sorting and the search for the maximum.
    if (!(s[i] >= 0.0f)) continue;
    Candidate x{};
    // Scores of one anchor lie next to each other: with 3 per anchor, score 4 belongs to anchor 1.
    x.anchor = i / perAnchor;
    memcpy(x.box, b + int64_t(x.anchor) * 4, sizeof x.box);
    x.score = s[i];
    x.cls = c ? int32_t(std::lround(c[i])) : 0;
    x.scoreIndex = i;
    cand.push_back(x);
  }
  if (cand.empty()) return 0;
  k = std::min<int32_t>(k, int32_t(cand.size()));
  int32_t written = 0;
  auto emit = [&](const Candidate &x) {
    scoreIndices[written] = x.scoreIndex;
    anchorIndices[written] = x.anchor;
    outScores[written] = x.score;
    ++written;
  };
  // Bounds that leave no room between them, such as 0.5 and 0.5, turn suppression off, and the
  // candidates are just sorted. The bounds choose the path and have no part in the decay below.
  if (std::max(0.0f, lower) >= std::min(upper, 1.0f)) {
    // The stable sort keeps candidates with equal scores in input order, so results are
    // repeatable. Being sorted also allows the loop to stop at the first score below the
    // threshold.
    std::stable_sort(cand.begin(), cand.end(),
                     [](const Candidate &a, const Candidate &b2) { return a.score > b2.score; });
    for (const Candidate &x : cand) {
      if (written >= k || x.score < threshold) break;
      emit(x);
    }
    return written;
  }
  // The strict comparison keeps the first of several equal scores.
  auto bestFrom = [&](size_t from) {
    size_t best = from;
    for (size_t i = from + 1; i < cand.size(); ++i) {
      if (cand[i].score > cand[best].score) best = i;
    }
    return best;
  };
  size_t best = bestFrom(0);
  // Entries before pos are already emitted, and best is the highest of the rest. Decay does not
  // raise a score, so once the best is under the threshold nothing later can pass.
  for (size_t pos = 0; pos < cand.size(); ++pos) {
    std::swap(cand[pos], cand[best]);
    const Candidate &chosen = cand[pos];
    if (chosen.score < threshold) break;
    emit(chosen);
    if (written >= k || pos + 1 >= cand.size()) break;
    // The next best is found in the same pass that lowers the scores. It is safe to start at pos +
    // 1 because that entry is decayed before the first comparison.
    best = pos + 1;
    for (size_t i = pos + 1; i < cand.size(); ++i) {
      const float iou = overlap(cand[i].box, chosen.box);
      if (iou > 0.0f) {
        float &sc = cand[i].score;
        if (sigma > 0.0f) {
          if (iou < 0.99f) {
            // The ratio grows faster than the overlap itself, so close overlaps are punished hard.
            // With sigma 0.15, an overlap of 0.2 keeps about 66% of the score and one of 0.5 about
            // 0.1%.
            const float r = iou / (1.0f - iou);
            sc = sc * std::exp(-(r * r) / sigma);
          } else {
            // Near full overlap the ratio above would divide by almost zero, so the linear decay
            // takes over.
            sc = sc * (1.0f - iou);
          }
        } else if (sigma == 0.0f) {
          // Linear decay for a sigma of exactly 0: a score of 0.8 with an overlap of 0.25 drops to
          // 0.6.
          sc = sc * (1.0f - iou);
        } else if (iou >= 0.01f) {
          // A negative sigma removes instead of decaying. The candidate stays in the list with
          // score 0, which a positive threshold then rejects.
          sc = 0.0f;
        }
      }
      if (cand[i].score > cand[best].score) best = i;
    }
  }
  return written;
}

// Expects the boxes first and the scores last, with optional features between them, and checks the
// shapes before selecting.
ZynTensorSet *ZynCNNNms_run(ZynTensorSet *set, int32_t k, float lower, float upper, float threshold,
                            float sigma) {
  const int32_t n = ZynTensorSet_getCount(set);
  if (n != 2 && n != 3) {
    ZynLog_print(ZYN_LOG_WARNING, kNmsTag,
                 "invalid batch for detector (expecting 2 or 3 elements, got %lu)",
                 (unsigned long)n);
    return nullptr;
  }
  ZynTensor *boxes = ZynTensorSet_get(set, 0);
  ZynTensor *features = n == 3 ? ZynTensorSet_get(set, 1) : nullptr;
  ZynTensor *scores = ZynTensorSet_get(set, n - 1);
  if (ZynTensor_getRank(boxes) != 2) return nullptr;
  if (ZynTensor_getDim(boxes, 1) != 4) {
    ZynLog_print(ZYN_LOG_WARNING, kNmsTag,
                 "invalid boxes (expected 4 components per box but got %u)",
                 unsigned(ZynTensor_getDim(boxes, 1)));
    return nullptr;
  }
  if (ZynTensor_getDim(boxes, 0) < 1 || ZynTensor_getRank(scores) != 1) return nullptr;
  if (features) {
    if (ZynTensor_getRank(features) != 2 || !floatsOf(features)) return nullptr;
    // Features go with scores, not with anchors, because selectedSet looks them up by score index.
    if (ZynTensor_getDim(features, 0) != ZynTensor_getDim(scores, 0)) {
      ZynLog_print(ZYN_LOG_WARNING, kNmsTag,
                   "number of features (%u) does not match number of scores (%u)",
                   unsigned(ZynTensor_getDim(features, 0)), unsigned(ZynTensor_getDim(scores, 0)));
      return nullptr;
    }
  }
  return selectedSet(boxes, features, scores, k, lower, upper, threshold, sigma);
}

}  // extern "C"
