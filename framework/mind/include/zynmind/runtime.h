/* ZynCNNRuntime runs one network: its options decide the thread counts and the OpenCL and GPU
   set-ups at preparation, every layer is prepared once, and each run passes every node's output
   set to its successors in topological order. Layers keep per-runtime data (re-laid weights,
   kernels, interpreters, anchors) in its layer data store and split their work into ranges on its
   thread pool; run times add up in a per-class profile. One thread uses a runtime at a time. */
#ifndef ZYNMIND_RUNTIME_H
#define ZYNMIND_RUNTIME_H

#include "zynmind/network.h"
#include "zynsal/mp.h"
#include "zynsal/value.h"
#include "zyntensor/tensor.h"

ZYN_BEGIN_DECLS

/* Runs when a layer data entry is dropped with its runtime or by clearLayerData. */
typedef void (*ZynCNNLayerDataFn)(ZynCNNRuntime *runtime, ZynCNNLayer *layer, int32_t slot,
                                  void *data);
/* One range [start, end) of total items of a layer's work. */
typedef void (*ZynCNNRangeFn)(ZynCNNRuntime *runtime, ZynCNNLayer *layer, ZynMatrix *input,
                              ZynMatrix *output, int32_t total, int32_t start, int32_t end,
                              void *data);

ZYN_CLASS_DECLARE(ZynCNNRuntime)
/* A runtime holding a reference to the network. */
ZynCNNRuntime *ZynCNNRuntime_new(ZynCNN *network);
/* Borrowed. */
ZynCNN *ZynCNNRuntime_getNetwork(ZynCNNRuntime *runtime);

/* ---- Options: "opencl", "gpu", "concurrency", "concurrency_max", "concurrency_intra",
   "concurrency_inter" and any other name ---- */

/* Stores (retains) or, with a null value, removes the option; an empty name is refused. */
int ZynCNNRuntime_setOption(ZynCNNRuntime *runtime, const char *name, ZynValue *value);
int ZynCNNRuntime_removeOption(ZynCNNRuntime *runtime, const char *name);
/* A new reference, or null. */
ZynValue *ZynCNNRuntime_getOption(ZynCNNRuntime *runtime, const char *name);
int ZynCNNRuntime_setIntOption(ZynCNNRuntime *runtime, const char *name, int32_t value);
int ZynCNNRuntime_setFloatOption(ZynCNNRuntime *runtime, const char *name, float value);
int32_t ZynCNNRuntime_getIntOption(ZynCNNRuntime *runtime, const char *name, int32_t fallback);
float ZynCNNRuntime_getFloatOption(ZynCNNRuntime *runtime, const char *name, float fallback);
int ZynCNNRuntime_setOpenCL(ZynCNNRuntime *runtime, int32_t value);
int ZynCNNRuntime_setGPU(ZynCNNRuntime *runtime, int32_t value);
int ZynCNNRuntime_setConcurrency(ZynCNNRuntime *runtime, int32_t value);
int ZynCNNRuntime_setConcurrencyMax(ZynCNNRuntime *runtime, int32_t value);
int ZynCNNRuntime_setConcurrencyIntra(ZynCNNRuntime *runtime, int32_t value);
int ZynCNNRuntime_setConcurrencyInter(ZynCNNRuntime *runtime, int32_t value);
/* The option's integer; 0 when missing, not an integer or negative. */
int32_t ZynCNNRuntime_getOpenCL(ZynCNNRuntime *runtime);
int32_t ZynCNNRuntime_getGPU(ZynCNNRuntime *runtime);

/* ---- After preparation ---- */

/* -1 until prepared. */
int32_t ZynCNNRuntime_getConcurrency(ZynCNNRuntime *runtime);
int32_t ZynCNNRuntime_getConcurrencyIntra(ZynCNNRuntime *runtime);
int32_t ZynCNNRuntime_getConcurrencyInter(ZynCNNRuntime *runtime);
int ZynCNNRuntime_hasSSE2(ZynCNNRuntime *runtime);
int ZynCNNRuntime_hasSSE3(ZynCNNRuntime *runtime);
int ZynCNNRuntime_hasSSE4(ZynCNNRuntime *runtime);
int ZynCNNRuntime_hasNEON(ZynCNNRuntime *runtime);
int ZynCNNRuntime_isOpenCLReady(ZynCNNRuntime *runtime);
int ZynCNNRuntime_isGPUReady(ZynCNNRuntime *runtime);
/* Make the GPU context current on the calling thread or release it; -1 when no GPU context is
   enabled and ready. */
int ZynCNNRuntime_gpuMakeCurrent(ZynCNNRuntime *runtime);
int ZynCNNRuntime_gpuDoneCurrent(ZynCNNRuntime *runtime);

/* The thread pool, made on the first call with the inter-layer count as its size; null when it
   cannot be made. */
ZynMP *ZynCNNRuntime_getPool(ZynCNNRuntime *runtime);

/* Thread counts, OpenCL and GPU set-up, every layer's preparation; only the first call works.
   0, or -1 for a null runtime. */
int ZynCNNRuntime_prepare(ZynCNNRuntime *runtime);
/* Runs the first matrix of the set through the network; the last node's output set (new
   reference) or null. */
ZynMatrixSet *ZynCNNRuntime_runMatrices(ZynCNNRuntime *runtime, ZynMatrixSet *input);
/* The same over tensors. */
ZynTensorSet *ZynCNNRuntime_run(ZynCNNRuntime *runtime, ZynTensorSet *input);

/* ---- Layer data: key (layer, slot) ---- */

/* Stores data with its destructor (the destructor of an entry replaced is not run), or with null
   data drops the entry without running it; returns data. */
void *ZynCNNRuntime_setLayerData(ZynCNNRuntime *runtime, ZynCNNLayer *layer, int32_t slot,
                                 void *data, ZynCNNLayerDataFn destructor);
void *ZynCNNRuntime_getLayerData(ZynCNNRuntime *runtime, ZynCNNLayer *layer, int32_t slot);
/* Drops every entry, running the destructors; 0 or -1. */
int ZynCNNRuntime_clearLayerData(ZynCNNRuntime *runtime);

/* Splits [0, total) into consecutive ranges of whole blocks, runs fn on each (on the pool when it
   has workers) and waits; returns total. */
int32_t ZynCNNRuntime_parallelRanges(ZynCNNRuntime *runtime, ZynCNNLayer *layer, ZynMatrix *input,
                                     ZynMatrix *output, ZynCNNRangeFn fn, void *data, int32_t total,
                                     int32_t block);

/* ---- Profile: name -> microseconds; "#inference" is the whole run ---- */

/* Adds to the entry (made at 0) and returns its new total. */
uint64_t ZynCNNRuntime_addProfile(ZynCNNRuntime *runtime, const char *name, uint64_t micros);
int ZynCNNRuntime_clearProfile(ZynCNNRuntime *runtime);
/* Logs the profile; the "#inference" total in microseconds. */
uint64_t ZynCNNRuntime_printProfile(ZynCNNRuntime *runtime);

/* ---- Nodes ---- */

/* The layer class's prepare slot for the node; 0 or -1. */
int ZynCNNLayer_prepare(ZynCNNRuntime *runtime, ZynGraphNode *node);
/* Collects the node's inputs from the runtime's output store and runs the layer; the output set
   (new reference) or null. */
ZynMatrixSet *ZynCNNLayer_forward(ZynCNN *network, ZynCNNRuntime *runtime, ZynGraphNode *node);

ZYN_END_DECLS

#endif
