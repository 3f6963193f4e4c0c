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

ZYN_END_DECLS

#endif
