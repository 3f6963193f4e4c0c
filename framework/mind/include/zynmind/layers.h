/* The built-in layer classes: a creator per class adds a node holding a new layer to a network
   (null name: an automatic one) and returns the node, or null; a layer whose set-up fails after
   its node was added is removed again. */
#ifndef ZYNMIND_LAYERS_H
#define ZYNMIND_LAYERS_H

#include "zynmind/network.h"
#include "zyntensor/tensor.h"

ZYN_BEGIN_DECLS

/* "data": the input layer, with integer attributes "height", "width", "channels", float "scale"
   and an optional matrix "mean" subtracted from the scaled input. */
ZynGraphNode *ZynCNN_addDataLayer(ZynCNN *network, const char *name, int32_t height, int32_t width,
                                  int32_t channels);
/* 0, or -1 for a null layer or sizes out of range. */
int ZynCNNLayer_setDataShape(ZynCNNLayer *layer, int32_t height, int32_t width, int32_t channels);

ZynGraphNode *ZynCNN_addRelu(ZynCNN *network, const char *name);
ZynGraphNode *ZynCNN_addScale(ZynCNN *network, const char *name, float factor);
ZynGraphNode *ZynCNN_addSoftmax(ZynCNN *network, const char *name);
ZynGraphNode *ZynCNN_addFlatten(ZynCNN *network, const char *name);
ZynGraphNode *ZynCNN_addDropout(ZynCNN *network, const char *name, float ratio);

/* "full_connect": outputs dot products of the whole input with the rows of "weights" (outputs x
   inputs) plus "bias" (1 x outputs), clamped at 0 with the ReLU flag. */
ZynGraphNode *ZynCNN_addFullConnect(ZynCNN *network, const char *name, int32_t inputs,
                                    int32_t outputs, int32_t relu);
/* Sets the parameters and zero "weights" and "bias"; 0 or -1. */
int ZynCNNFullConnect_setParams(ZynCNNLayer *layer, int32_t inputs, int32_t outputs, int32_t relu);

/* "convolution": grouped 2D cross-correlation with zero padding, "filter" (outputs x kernel
   height * kernel width x channels / groups) and "bias" (1 x outputs), fused ReLU. */
ZynGraphNode *ZynCNN_addConvolution(ZynCNN *network, const char *name, int32_t outputs,
                                    int32_t channels, int32_t groups, int32_t kernelH,
                                    int32_t kernelW, int32_t strideY, int32_t strideX, int32_t padY,
                                    int32_t padX, int32_t relu);
/* Checks the parameters (strides, kernel and groups at least 1, groups dividing outputs and
   channels, padding from 0 to below the kernel) and sets zero "filter" and "bias"; 0 or -1. */
int ZynCNNConvolution_setParams(ZynCNNLayer *layer, int32_t outputs, int32_t channels,
                                int32_t groups, int32_t kernelH, int32_t kernelW, int32_t strideY,
                                int32_t strideX, int32_t padY, int32_t padX, int32_t relu);

/* "max_pool" and "average_pool": per-channel windows; padding (at most the kernel) never
   counts, and a window wholly in it gives 0. */
ZynGraphNode *ZynCNN_addMaxPool(ZynCNN *network, const char *name, int32_t kernelH, int32_t kernelW,
                                int32_t strideY, int32_t strideX, int32_t padY, int32_t padX);
ZynGraphNode *ZynCNN_addAveragePool(ZynCNN *network, const char *name, int32_t kernelH,
                                    int32_t kernelW, int32_t strideY, int32_t strideX, int32_t padY,
                                    int32_t padX);
int ZynCNNPool_setParams(ZynCNNLayer *layer, int32_t kernelH, int32_t kernelW, int32_t strideY,
                         int32_t strideX, int32_t padY, int32_t padX);
/* "response_norm": local response normalisation across channel runs of C / groups channels. */
ZynGraphNode *ZynCNN_addResponseNorm(ZynCNN *network, const char *name, int32_t groups,
                                     int32_t localSize, float k, float alpha, float beta);
int ZynCNNResponseNorm_setParams(ZynCNNLayer *layer, int32_t groups, int32_t localSize, float k,
                                 float alpha, float beta);

/* Routing: "split" hands its input to every successor, "concat" joins inputs along the channels,
   "slide" passes a centred window (height or width <= 0: all of it), "network-in-network" holds
   an inner network (it yields nothing, and cannot be saved). */
ZynGraphNode *ZynCNN_addSplit(ZynCNN *network, const char *name);
ZynGraphNode *ZynCNN_addConcat(ZynCNN *network, const char *name);
ZynGraphNode *ZynCNN_addSlide(ZynCNN *network, const char *name, int32_t height, int32_t width);
int ZynCNNSlide_setParams(ZynCNNLayer *layer, int32_t height, int32_t width);
ZynGraphNode *ZynCNN_addNetworkInNetwork(ZynCNN *network, const char *name, ZynCNN *inner);

/* SSD anchor options: layer count, multiscale (refused), scales, input size, anchor offsets,
   strides or feature map shapes (at most 8 each), aspect ratios, the interpolated scale's aspect
   ratio, fixed anchor size and the reduced lowest layer. ZynCNNSsdAnchors_initOptions gives the
   defaults. */
typedef struct ZynCNNSsdAnchorOptions {
  int32_t layerCount;
  int32_t multiscale;
  float minScale;
  float maxScale;
  int32_t inputHeight;
  int32_t inputWidth;
  float anchorOffsetX;
  float anchorOffsetY;
  int32_t strideCount;
  int32_t strides[8];
  int32_t aspectRatioCount;
  int32_t featureMapHeightCount;
  float featureMapHeights[8];
  int32_t featureMapWidthCount;
  float featureMapWidths[8];
  float aspectRatios[8];
  float interpolatedScaleAspectRatio;
  int32_t fixedAnchorSize;
  int32_t reduceBoxesInLowestLayer;
} ZynCNNSsdAnchorOptions;

ZynCNNSsdAnchorOptions *ZynCNNSsdAnchors_initOptions(ZynCNNSsdAnchorOptions *options);
/* "ssdanchors": the anchors (1 x N x 4: x min, y min, x max, y max) in front of its inputs,
   made once per runtime from a copy of the options (null: the defaults). */
ZynGraphNode *ZynCNN_addSsdAnchors(ZynCNN *network, const char *name,
                                   const ZynCNNSsdAnchorOptions *options);
/* "nms": boxes and scores (and features) through the suppression below. */
ZynGraphNode *ZynCNN_addNms(ZynCNN *network, const char *name);
/* At most k of the scores (S a multiple of the N boxes' count; scores below 0 never taken): soft
   suppression with Gaussian (sigma > 0) or linear (0) decay or removal (< 0), or, when
   max(0, lower) >= min(upper, 1), the plain k best; stops below the threshold. Writes score
   indices, anchor indices and scores; the number written (0 on any error). */
int32_t ZynCNNNms_select(ZynTensor *boxes, ZynTensor *classes, ZynTensor *scores, int32_t k,
                         int32_t *scoreIndices, int32_t *anchorIndices, float lower, float upper,
                         float threshold, float sigma, float *outScores);
/* {boxes, scores} or {boxes, features, scores} -> {boxes [n, 4], scores [n] (, features [n, f])}
   of the selection; null on failure or without result. */
ZynTensorSet *ZynCNNNms_run(ZynTensorSet *set, int32_t k, float lower, float upper, float threshold,
                            float sigma);

ZYN_END_DECLS

#endif
