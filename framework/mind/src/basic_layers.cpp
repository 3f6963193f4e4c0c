// The small layer classes: the input layer "data" (scaling and mean subtraction), the element-wise
// "relu" and "scale", "softmax", and the shape layers "flatten" and "dropout".
#include <cmath>

#include "zynmind_internal.h"
#include "zynsal/log.h"

using namespace zynmind::detail;

namespace {

// ---- Shared helpers ----

// A new matrix of the input's rows, columns and channels, rows aligned to 16 bytes.
ZynMatrix *newLike(const ZynMatrix *m) {
  // Only the shape is taken over, so the caller has to write every value. The aligned stride can
  // differ from the input's, which is why callers go row by row or pass the stride along.
  return ZynMatrix_createAligned(ZynMatrix_getRowCount(m), ZynMatrix_getWidth(m),
                                 ZynMatrix_getChannels(m), 16);
}

// Guards code that reads a row's first value unconditionally, as softmax does.
bool hasValues(const ZynMatrix *m) {
  return ZynMatrix_getRowCount(m) > 0 && ZynMatrix_getWidth(m) > 0 &&
         ZynMatrix_getChannels(m) > 0 && ZynMatrix_getData(m);
}

// Applies fn to every input matrix; the outputs in order, or null when one fails.
template <typename F>
ZynMatrixSet *mapInputs(ZynMatrixSet *input, F fn) {
  // fn must hand over a reference of its own, either a new matrix or a retained input. One failure
  // drops the outputs collected so far, and the null set then ends the loop through its condition.
  // A set without matrices gives an empty set, not null.
  ZynMatrixSet *out = ZynMatrixSet_new();
  for (int32_t i = 0; out && i < ZynMatrixSet_getCount(input); ++i) {
    ZynMatrix *m = fn(ZynMatrixSet_get(input, i));
    if (!m || ZynMatrixSet_add(out, m) != 0) {
      ZynMatrixSet_release(out);
      out = nullptr;
    }
    // Drops fn's reference on success and failure alike; after a successful add the set keeps the
    // matrix alive.
    ZynMatrix_release(m);
  }
  return out;
}

// Element-wise map into a new matrix of the input's shape.
template <typename F>
ZynMatrix *mapValues(ZynMatrix *in, F fn) {
  // An empty matrix counts as a failure here, not as an empty result.
  if (!hasValues(in)) return nullptr;
  ZynMatrix *out = newLike(in);
  if (!out) return nullptr;
  // The row length spans all channels of a row, so one inner loop covers interleaved values and
  // leaves the alignment padding alone.
  int32_t rows = ZynMatrix_getRowCount(in), length = ZynMatrix_getRowLength(in);
  for (int32_t r = 0; r < rows; ++r) {
    const float *src = ZynMatrix_getRow(in, r);
    float *dst = ZynMatrix_getRow(out, r);
    for (int32_t i = 0; i < length; ++i) dst[i] = fn(src[i]);
  }
  return out;
}

ZynCNNLayerClass *newClass(ZynCNNLayerRegistry *registry, const char *name) {
  return ZynCNNLayerClass_new(registry, name);
}

// ---- data ----

int dataSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  // The order height, width, channels is the file format that dataLoadParams reads back; change
  // both together.
  ZynRiffWriter_writeU32(w, (uint32_t)ZynCNNLayer_getInt(layer, "height"));
  ZynRiffWriter_writeU32(w, (uint32_t)ZynCNNLayer_getInt(layer, "width"));
  return ZynRiffWriter_writeU32(w, (uint32_t)ZynCNNLayer_getInt(layer, "channels"));
}

int dataLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  // Each declarator is evaluated fully before the next, so height is read before width. Reads
  // placed directly in a call's argument list would have no fixed order.
  int32_t h = ZynRiffReader_readI32(r), w = ZynRiffReader_readI32(r);
  int32_t c = ZynRiffReader_readI32(r);
  // A short read yields 0, which setDataShape would accept as a size, so the error state is
  // checked before the values are used.
  if (ZynRiffReader_failed(r)) return -1;
  ZynLog_print(ZYN_LOG_DEBUG, "zynmind::data", "data layer %dx%d %d channels", h, w, c);
  return ZynCNNLayer_setDataShape(layer, h, w, c);
}

// Computes x * scale - mean for each input. Sizes come from the matrix itself; the height, width
// and channels stored in the layer are not consulted.
ZynMatrixSet *dataForward(ZynCNNRuntime *, ZynCNNLayer *layer, ZynMatrixSet *input) {
  float s = ZynCNNLayer_getFloat(layer, "scale");
  // Zero and NaN both mean that no scaling is wanted.
  if (s == 0.0f || std::isnan(s)) s = 1.0f;
  ZynMatrix *mean = ZynCNNLayer_getMatrix(layer, "mean");
  return mapInputs(input, [&](ZynMatrix *m) -> ZynMatrix * {
    int32_t rows = ZynMatrix_getHeight(m), columns = ZynMatrix_getWidth(m);
    ZynMatrix *crop = nullptr;
    // The mean is cropped around its centre: a 256x256 mean with a 227x227 input starts at row and
    // column (256 - 227) / 2 = 14. A mean smaller than the input in either direction is ignored.
    if (mean && ZynMatrix_getHeight(mean) >= rows && ZynMatrix_getWidth(mean) >= columns) {
      crop = ZynMatrix_slice(mean, (ZynMatrix_getHeight(mean) - rows) / 2,
                             (ZynMatrix_getWidth(mean) - columns) / 2, rows, columns);
    }
    // With nothing to change the output is the input matrix itself, retained because mapInputs
    // releases what it gets.
    if (!crop && s == 1.0f) return ZynMatrix_retain(m);
    ZynMatrix *out = newLike(m);
    if (out) {
      // Work goes on in a copy so that the input stays unchanged. Scaling comes before the
      // subtraction, so the mean is in scaled units: x = 200, scale 0.5 and mean 10 give 90, while
      // the reverse order would give 95.
      ZynMatrix_copyTo(m, ZynMatrix_getData(out), ZynMatrix_getStride(out));
      if (s != 1.0f) ZynMatrix_scale(out, s);
      if (crop) ZynMatrix_addScaled(out, crop, -1.0f);
    }
    ZynMatrix_release(crop);
    return out;
  });
}

// ---- relu, scale ----

ZynMatrix *reluForward(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrix *in) {
  // NaN fails every comparison, so without the explicit test it would turn into 0 and hide a
  // numeric error upstream.
  return mapValues(in, [](float x) { return x > 0.0f || std::isnan(x) ? x : 0.0f; });
}

void logScale(float factor) {
  ZynLog_print(ZYN_LOG_INFO, "zynmind::scale", "register scale %f", factor);
}

int scaleSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  return ZynRiffWriter_writeFloat(w, ZynCNNLayer_getFloat(layer, "scale"));
}

int scaleLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  float factor = ZynRiffReader_readFloat(r);
  // Without this check a truncated block would leave a factor of 0 and silence the layer's output.
  if (ZynRiffReader_failed(r)) return -1;
  logScale(factor);
  return ZynCNNLayer_setFloat(layer, "scale", factor) ? 0 : -1;
}

ZynMatrix *scaleForward(ZynCNNRuntime *, ZynCNNLayer *layer, ZynMatrix *in) {
  float factor = ZynCNNLayer_getFloat(layer, "scale");
  // Multiplying by 0 would keep NaN, turn infinities into NaN and give negative zeros; this branch
  // writes plain zeros.
  if (factor == 0.0f) return mapValues(in, [](float) { return 0.0f; });
  return mapValues(in, [factor](float x) { return x * factor; });
}

// ---- softmax ----

ZynMatrixSet *softmaxForward(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrixSet *input) {
  return mapInputs(input, [](ZynMatrix *m) -> ZynMatrix * {
    // Only single-channel matrices are accepted; any other one makes the whole set fail.
    if (ZynMatrix_getChannels(m) != 1 || !hasValues(m)) return nullptr;
    ZynMatrix *out = newLike(m);
    if (!out) return nullptr;
    int32_t rows = ZynMatrix_getRowCount(m), columns = ZynMatrix_getWidth(m);
    // Each row is normalised on its own, so every row is a separate distribution.
    for (int32_t r = 0; r < rows; ++r) {
      const float *x = ZynMatrix_getRow(m, r);
      float *e = ZynMatrix_getRow(out, r);
      // Subtracting the row's maximum keeps every exponent at or below 0, so expf cannot overflow
      // for finite input, and the largest term is 1, so the sum is never 0. A row of 1000, 1000
      // becomes 1, 1 with sum 2, hence 0.5, 0.5.
      float mx = x[0];
      for (int32_t i = 1; i < columns; ++i) mx = x[i] > mx ? x[i] : mx;
      // Summed in double so that many small terms are not lost to float rounding in wide rows.
      double sum = 0.0;
      for (int32_t i = 0; i < columns; ++i) {
        e[i] = expf(x[i] - mx);
        sum += e[i];
      }
      float inverse = (float)(1.0 / sum);
      for (int32_t i = 0; i < columns; ++i) e[i] *= inverse;
    }
    return out;
  });
}

// ---- flatten, dropout ----

ZynMatrixSet *flattenForward(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrixSet *input) {
  return mapInputs(input, [](ZynMatrix *m) -> ZynMatrix * {
    ZynMatrix *flat = ZynMatrix_flatten(m);
    if (flat) {
      ZynLog_print(ZYN_LOG_DEBUG, "zynmind::flatten",
                   "flatten: %d ( H:%d x W:%d x C:%d ) -> %d ( H:%d x W:%d x C:%d )",
                   ZynMatrix_getRowCount(m) * ZynMatrix_getRowLength(m), ZynMatrix_getHeight(m),
                   ZynMatrix_getWidth(m), ZynMatrix_getChannels(m),
                   ZynMatrix_getRowCount(flat) * ZynMatrix_getRowLength(flat),
                   ZynMatrix_getHeight(flat), ZynMatrix_getWidth(flat),
                   ZynMatrix_getChannels(flat));
    }
    return flat;
  });
}

int dropoutSaveParams(ZynRiffWriter *w, ZynCNNLayer *layer) {
  return ZynRiffWriter_writeFloat(w, ZynCNNLayer_getFloat(layer, "ratio"));
}

int dropoutLoadParams(ZynRiffReader *r, ZynCNNLayer *layer) {
  float ratio = ZynRiffReader_readFloat(r);
  if (ZynRiffReader_failed(r)) return -1;
  return ZynCNNLayer_setFloat(layer, "ratio", ratio) ? 0 : -1;
}

ZynMatrixSet *dropoutForward(ZynCNNRuntime *, ZynCNNLayer *, ZynMatrixSet *input) {
  // Values pass through unchanged whatever the ratio, which is only stored and saved. The extra
  // reference balances the release in mapInputs.
  return mapInputs(input, [](ZynMatrix *m) { return ZynMatrix_retain(m); });
}

// ---- Creators' set-up ----

int setupScale(ZynCNNLayer *layer, void *data) {
  // data points at the creator's own parameter, so the value is copied into the layer and the
  // pointer is not kept.
  float factor = *static_cast<float *>(data);
  logScale(factor);
  return ZynCNNLayer_setFloat(layer, "scale", factor) ? 0 : -1;
}

int setupRatio(ZynCNNLayer *layer, void *data) {
  return ZynCNNLayer_setFloat(layer, "ratio", *static_cast<float *>(data)) ? 0 : -1;
}

// Carries the three sizes through the single data pointer of a set-up function.
struct Shape {
  int32_t height, width, channels;
};

int setupShape(ZynCNNLayer *layer, void *data) {
  auto *s = static_cast<Shape *>(data);
  return ZynCNNLayer_setDataShape(layer, s->height, s->width, s->channels);
}

}  // namespace

namespace zynmind::detail {

// The forward function is registered for whole sets because mapInputs walks the set itself; relu
// and scale register one-matrix functions instead.
ZynCNNLayerClass *registerDataClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = newClass(registry, "data");
  ZynCNNLayerClass_setSaveParams(cls, dataSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, dataLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, dataForward);
}

ZynCNNLayerClass *registerReluClass(ZynCNNLayerRegistry *registry) {
  return ZynCNNLayerClass_setForwardOne(newClass(registry, "relu"), reluForward);
}

ZynCNNLayerClass *registerScaleClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = newClass(registry, "scale");
  ZynCNNLayerClass_setSaveParams(cls, scaleSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, scaleLoadParams);
  return ZynCNNLayerClass_setForwardOne(cls, scaleForward);
}

ZynCNNLayerClass *registerSoftmaxClass(ZynCNNLayerRegistry *registry) {
  return ZynCNNLayerClass_setForwardSet(newClass(registry, "softmax"), softmaxForward);
}

ZynCNNLayerClass *registerFlattenClass(ZynCNNLayerRegistry *registry) {
  return ZynCNNLayerClass_setForwardSet(newClass(registry, "flatten"), flattenForward);
}

ZynCNNLayerClass *registerDropoutClass(ZynCNNLayerRegistry *registry) {
  ZynCNNLayerClass *cls = newClass(registry, "dropout");
  ZynCNNLayerClass_setSaveParams(cls, dropoutSaveParams);
  ZynCNNLayerClass_setLoadParams(cls, dropoutLoadParams);
  return ZynCNNLayerClass_setForwardSet(cls, dropoutForward);
}

}  // namespace zynmind::detail

extern "C" {

// Both model loading and ZynCNN_addDataLayer end here, so the limits hold for either source.
int ZynCNNLayer_setDataShape(ZynCNNLayer *layer, int32_t height, int32_t width, int32_t channels) {
  if (!layer) return -1;
  // Zero is allowed and the maxima are inclusive. The test precedes the first store, so a refused
  // shape leaves the layer as it was.
  if (height < 0 || width < 0 || channels < 0 || height > kMaxInputSide || width > kMaxInputSide ||
      channels > kMaxInputChannels) {
    ZynLog_print(ZYN_LOG_ERROR, "zynmind::data", "data layer size %dx%d %d refused", height, width,
                 channels);
    return -1;
  }
  // The setters report success as non-zero, which is turned into this function's 0 or -1.
  return ZynCNNLayer_setInt(layer, "height", height) && ZynCNNLayer_setInt(layer, "width", width) &&
                 ZynCNNLayer_setInt(layer, "channels", channels)
             ? 0
             : -1;
}

ZynGraphNode *ZynCNN_addDataLayer(ZynCNN *network, const char *name, int32_t height, int32_t width,
                                  int32_t channels) {
  Shape shape{height, width, channels};
  return addLayerNode(network, name, "data", setupShape, &shape);
}

ZynGraphNode *ZynCNN_addRelu(ZynCNN *network, const char *name) {
  return addLayerNode(network, name, "relu", nullptr, nullptr);
}

ZynGraphNode *ZynCNN_addScale(ZynCNN *network, const char *name, float factor) {
  return addLayerNode(network, name, "scale", setupScale, &factor);
}

ZynGraphNode *ZynCNN_addSoftmax(ZynCNN *network, const char *name) {
  return addLayerNode(network, name, "softmax", nullptr, nullptr);
}

ZynGraphNode *ZynCNN_addFlatten(ZynCNN *network, const char *name) {
  return addLayerNode(network, name, "flatten", nullptr, nullptr);
}

ZynGraphNode *ZynCNN_addDropout(ZynCNN *network, const char *name, float ratio) {
  return addLayerNode(network, name, "dropout", setupRatio, &ratio);
}

}  // extern "C"
