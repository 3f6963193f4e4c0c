/* TensorFlow Lite models as one layer of class "tflite": the model's bytes and the library's model
   sit in the layer, each runtime keeps an interpreter for it, and the layer's forward copies its
   input matrices into the model's input tensors, invokes and turns the output tensors into
   matrices. The library is bound at run time; without it a model fails to load (logged). */
#ifndef ZYNMIND_TFLITE_H
#define ZYNMIND_TFLITE_H

#include "zynmind/loader.h"
#include "zynmind/runtime.h"

ZYN_BEGIN_DECLS

/* The library's tensor, opaque here. */
typedef struct TfLiteTensor TfLiteTensor;

/* 1 when the TensorFlow Lite library was found and offers every call this layer makes. */
int ZynCNNTflite_isAvailable(void);
/* Reads the whole stream as a model into a new "tflite" layer under the name (null: an automatic
   one); the node, or null when the stream is short, the library missing or the model refused. */
ZynGraphNode *ZynCNNTflite_loadModel(ZynCNN *network, const char *name, ZynStream *stream);
/* The stream loader: the model node, with a "data" node between the root and it for every
   [1, h, w, c] input; 0 or -1. */
int ZynCNNTflite_load(ZynCNN *network, ZynStream *stream, const char *mode);
/* The class slots: an interpreter for the runtime (0 or -1), and a run of the model (a new set of
   one matrix per output tensor, or null). */
int ZynCNNTflite_prepare(ZynCNNRuntime *runtime, ZynGraphNode *node, ZynCNNLayer *layer);
ZynMatrixSet *ZynCNNTflite_forward(ZynCNNRuntime *runtime, ZynCNNLayer *layer, ZynMatrixSet *input);

/* Copies the matrix into a float32 or uint8 tensor of rank 1 to 4 whose element count and row
   the matrix matches (uint8 takes values of 0 to 1 as bytes); 0 or -1. */
int ZynCNNTflite_matrixToTensor(const ZynMatrix *matrix, TfLiteTensor *tensor);
/* A new matrix of a float32 or uint8 tensor (bytes become values of 0 to 1), or null. */
ZynMatrix *ZynCNNTflite_tensorToMatrix(const TfLiteTensor *tensor);

ZYN_END_DECLS

#endif
