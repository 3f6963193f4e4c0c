/* The built-in layer classes: a creator per class adds a node holding a new layer to a network
   (null name: an automatic one) and returns the node, or null; a layer whose set-up fails after
   its node was added is removed again. */
#ifndef ZYNMIND_LAYERS_H
#define ZYNMIND_LAYERS_H

#include "zynmind/network.h"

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
   channels, padding 0 to 4096) and sets zero "filter" and "bias"; 0 or -1. */
int ZynCNNConvolution_setParams(ZynCNNLayer *layer, int32_t outputs, int32_t channels,
                                int32_t groups, int32_t kernelH, int32_t kernelW, int32_t strideY,
                                int32_t strideX, int32_t padY, int32_t padX, int32_t relu);

/* "max_pool" and "average_pool": per-channel windows; padding never counts. */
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

ZYN_END_DECLS

#endif
