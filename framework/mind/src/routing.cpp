// The routing layer classes: "split" (one input for every successor), "concat" (inputs side by
// side along the channels), "slide" (a centred window of the input, shared) and
// "network-in-network" (an inner network; it has no inner runtime, so it yields nothing).
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

// ---- split ----

// The successor count is the layer's, shared by every runtime of the network: a runtime prepared
// while another runs a split must not replace the block that run reads. The block is made once,
// under this lock, and later preparations only store a changed count into it.
std::mutex gSplitLock;

// Has to run before splitForward, which finds no block otherwise and returns null. The count comes
// from the graph, so it is taken again at each preparation.
int splitPrepare(ZynCNNRuntime *runtime, ZynGraphNode *node, ZynCNNLayer *layer) {
  const int32_t successors = ZynCNN_getSuccessorCount(ZynCNNRuntime_getNetwork(runtime), node);
  std::lock_guard<std::mutex> hold(gSplitLock);
  auto *count = static_cast<std::atomic<int32_t> *>(ZynCNNLayer_getPrivate(layer));
  if (count) {
    count->store(successors);
    return 0;
  }
  void *block = ZynMem_alloc(sizeof(std::atomic<int32_t>));
  if (!block) return -1;
  // Placement new starts the atomic's lifetime in the raw block. Its destructor is trivial, so the
  // memory can be given back without calling it.
  return ZynCNNLayer_setPrivate(layer, new (block) std::atomic<int32_t>(successors));
}

// Hands out one matrix per successor, going round the inputs in turn: inputs A and B with five
// successors give A, B, A, B, A. With no successors the result is an empty set, not null.
ZynMatrixSet *splitForward(ZynCNNRuntime *, ZynCNNLayer *layer, ZynMatrixSet *input) {
  auto *stored = static_cast<std::atomic<int32_t> *>(ZynCNNLayer_getPrivate(layer));
  const int32_t b = ZynMatrixSet_getCount(input);
  if (!stored || b < 1) return nullptr;
  // Loaded once, so a preparation that stores another count during the loop does not change the
  // length of this run's output.
  const int32_t count = stored->load();
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < count; ++i) {
    if (ZynMatrixSet_add(out, ZynMatrixSet_get(input, b == 1 ? 0 : i % b)) != 0) {
      ZynMatrixSet_release(out);
      out = nullptr;
    }
  }
  return out;
}

void splitDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

// ---- concat ----

ZynMatrixSet *concatForward(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrixSet *input) {
  const int32_t count = ZynMatrixSet_getCount(input);
  ZynMatrix *first = ZynMatrixSet_get(input, 0);
  if (!first) return nullptr;
  const int32_t H = ZynMatrix_getHeight(first), W = ZynMatrix_getWidth(first);
  int64_t channels = 0;
  for (int32_t i = 0; i < count; ++i) {
    ZynMatrix *m = ZynMatrixSet_get(input, i);
    if (ZynMatrix_getChannels(m) < 1) continue;
    if (ZynMatrix_getHeight(m) != H || ZynMatrix_getWidth(m) != W) return nullptr;
    channels += ZynMatrix_getChannels(m);
  }
  // The sum is kept in 64 bits so that this test sees the true total before it is narrowed.
  if (channels < 1 || channels > INT32_MAX) return nullptr;
  ZynMatrix *out = ZynMatrix_createAligned(H, W, int32_t(channels), 16);
  if (!out) return nullptr;
  for (int32_t y = 0; y < H; ++y) {
    float *o = ZynMatrix_getRow(out, y);
    for (int32_t x = 0; x < W; ++x) {
      for (int32_t i = 0; i < count; ++i) {
        ZynMatrix *m = ZynMatrixSet_get(input, i);
        const int32_t C = ZynMatrix_getChannels(m);
        if (C < 1) continue;
        // A pixel's channels lie side by side, so the inputs must be interleaved pixel by pixel.
        // With 2 and 3 channels, output pixel 1 takes values 2 and 3 of the first row and then 3
        // to 5 of the second. The output pointer simply runs on through the row.
        memcpy(o, ZynMatrix_getRow(m, y) + int64_t(x) * C, sizeof(float) * size_t(C));
        o += C;
      }
    }
  }
  ZynMatrixSet *set = ZynMatrixSet_new();
  if (!set || ZynMatrixSet_add(set, out) != 0) {
    ZynMatrixSet_release(set);
    set = nullptr;
  }
  ZynMatrix_release(out);
  return set;
}

// ---- slide ----

struct SlideParams {
  // Zero or less means the full extent in that direction.
  int32_t height, width;
};

SlideParams *slideOf(const ZynCNNLayer *layer) {
  return static_cast<SlideParams *>(privateOf(layer, "slide"));
}

int slideSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  SlideParams *p = slideOf(layer);
  if (!p) return -1;
  // The result is not needed here: a failed writer also refuses the next write, whose result is
  // returned.
  ZynRiffWriter_writeU32(w, uint32_t(p->height));
  return ZynRiffWriter_writeU32(w, uint32_t(p->width));
}

int slideLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  // The left-to-right order of the declarators matches the order in which height and width were
  // saved.
  int32_t h = ZynRiffReader_readI32(r), w = ZynRiffReader_readI32(r);
  if (ZynRiffReader_failed(r)) return -1;
  return ZynCNNSlide_setParams(layer, h, w);
}

// Cuts a window from the middle of each input. A window larger than the input is cut down to it,
// so a small input passes at its own size.
ZynMatrixSet *slideForward(ZynCNNRuntime *, ZynCNNLayer *layer, ZynMatrixSet *input) {
  SlideParams *p = slideOf(layer);
  if (!p) return nullptr;
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < ZynMatrixSet_getCount(input); ++i) {
    ZynMatrix *m = ZynMatrixSet_get(input, i);
    const int32_t H = ZynMatrix_getHeight(m), W = ZynMatrix_getWidth(m);
    const int32_t rows = p->height <= 0 ? H : std::min(H, p->height);
    const int32_t cols = p->width <= 0 ? W : std::min(W, p->width);
    // An odd excess rounds down: H = 11 and height 4 leave 7 rows, so the window starts at row 3.
    const int32_t top = p->height <= 0 ? 0 : (H - rows) / 2;
    // Half the excess rounded down to a multiple of 4 columns.
    const int32_t left = p->width <= 0 ? 0 : ((W - cols) / 8) * 4;
    // For W = 30 and width 10 the excess is 20, and 20 / 8 * 4 in whole numbers starts the window
    // at column 8, not at the exact middle, 10.
    ZynMatrix *view = ZynMatrix_slice(m, top, left, rows, cols);
    if (!view || ZynMatrixSet_add(out, view) != 0) {
      ZynMatrixSet_release(out);
      out = nullptr;
    }
    ZynMatrix_release(view);
  }
  return out;
}

void slideDestroy(ZynCNNLayer *layer) { ZynCNNLayer_setPrivate(layer, nullptr); }

// ---- network-in-network ----

struct InnerNetwork {
  // A reference held by the layer, taken in setupInner and given back in ninDestroy.
  ZynCNN *network;
  ZynCNNRuntime *runtime;  // never made: the layer yields nothing
};

int ninPrepare(ZynCNNRuntime *, ZynGraphNode *, ZynCNNLayer *) { return 0; }

// Saving and loading both report failure, so a layer of this class cannot be stored or restored
// through these hooks.
int ninSaveParams(ZynRiffWriter *, ZynCNNLayer *) { return -1; }

int ninLoadParams(ZynRiffReader *, ZynCNNLayer *) { return -1; }

ZynMatrixSet *ninForward(ZynCNNRuntime *, ZynCNNLayer *layer, ZynMatrixSet *input) {
  auto *inner = static_cast<InnerNetwork *>(privateOf(layer, "network-in-network"));
  // setupInner leaves the runtime null and nothing here sets it later, so this is the path taken.
  if (!inner || !inner->runtime) return nullptr;
  return ZynCNNRuntime_runMatrices(inner->runtime, input);
}

// The inner objects are released before the private pointer is cleared, because they can be
// reached only through that block.
void ninDestroy(ZynCNNLayer *layer) {
  auto *inner = static_cast<InnerNetwork *>(privateOf(layer, "network-in-network"));
  if (inner) {
    ZynCNNRuntime_release(inner->runtime);
    ZynCNN_release(inner->network);
  }
  ZynCNNLayer_setPrivate(layer, nullptr);
}

int setupSlide(ZynCNNLayer *layer, void *data) {
  auto *s = static_cast<SlideParams *>(data);
  return ZynCNNSlide_setParams(layer, s->height, s->width);
}

int setupInner(ZynCNNLayer *layer, void *data) {
  // Allocated before the inner network is retained, so a failed allocation leaves no reference to
  // give back.
  auto *inner = static_cast<InnerNetwork *>(ZynMem_alloc(sizeof(InnerNetwork)));
  if (!inner) return -1;
  *inner = InnerNetwork{ZynCNN_retain(static_cast<ZynCNN *>(data)), nullptr};
  return ZynCNNLayer_setPrivate(layer, inner);
}

}  // namespace

namespace zynmind::detail {

// No save or load hooks: the one value a split keeps is worked out from the graph in splitPrepare.
ZynCNNLayerClass *registerSplitClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "split");
  ZynCNNLayerClass_setDestroy(cls, splitDestroy);
  ZynCNNLayerClass_setPrepare(cls, splitPrepare);
  return ZynCNNLayerClass_setForwardSet(cls, splitForward);
}

// Concat keeps no private data, so the forward hook is all it needs.
ZynCNNLayerClass *registerConcatClass(ZynCNNLayerRegistry *registry) {
  return ZynCNNLayerClass_setForwardSet(ZynCNNLayerClass_new(registry, "concat"), concatForward);
}

ZynCNNLayerClass *registerSlideClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "slide");
  ZynCNNLayerClass_setDestroy(cls, slideDestroy);
  ZynCNNLayerClass_setSaveParams(cls, slideSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, slideLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, slideForward);
}

ZynCNNLayerClass *registerNetworkInNetworkClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_new(registry, "network-in-network");
  ZynCNNLayerClass_setDestroy(cls, ninDestroy);
  ZynCNNLayerClass_setPrepare(cls, ninPrepare);
  ZynCNNLayerClass_setSaveParams(cls, ninSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, ninLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, ninForward);
}

}  // namespace zynmind::detail

extern "C" {

// Height and width are taken without a range check because slideForward gives every value a
// meaning: zero or less is the full extent, and too large a value is cut to the input.
int ZynCNNSlide_setParams(ZynCNNLayer *layer, int32_t height, int32_t width) {
  if (!ZynCNNLayer_isClass(layer, "slide")) return -1;
  auto *p = static_cast<SlideParams *>(ZynMem_alloc(sizeof(SlideParams)));
  if (!p) return -1;
  *p = SlideParams{height, width};
  return ZynCNNLayer_setPrivate(layer, p);
}

ZynGraphNode *ZynCNN_addSplit(ZynCNN *network, const char *name) {
  // No setup callback: the successors may not be connected yet, so the count has to wait for
  // preparation.
  return addLayerNode(network, name, "split", nullptr, nullptr);
}

ZynGraphNode *ZynCNN_addConcat(ZynCNN *network, const char *name) {
  return addLayerNode(network, name, "concat", nullptr, nullptr);
}

ZynGraphNode *ZynCNN_addSlide(ZynCNN *network, const char *name, int32_t height, int32_t width) {
  // Lives on this stack frame, so setupSlide must have copied the values before the call returns.
  SlideParams s{height, width};
  return addLayerNode(network, name, "slide", setupSlide, &s);
}

ZynGraphNode *ZynCNN_addNetworkInNetwork(ZynCNN *network, const char *name, ZynCNN *inner) {
  // Refused before a node is added. Otherwise the caller keeps its own reference to inner, as
  // setupInner takes a separate one.
  if (!inner) return nullptr;
  return addLayerNode(network, name, "network-in-network", setupInner, inner);
}

}  // extern "C"
