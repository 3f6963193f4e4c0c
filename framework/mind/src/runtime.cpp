// The runtime: options and thread counts, one preparation per runtime, runs that pass each node's
// output set to its successors through an output store, per-layer run-time data, ranges of a
// layer's work on the pool, and the per-class time profile.
#include <cstring>
#include <new>
#include <vector>

#include "zynmind_internal.h"
#include "zynsal/clock.h"
#include "zynsal/cpu.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/sysinfo.h"

using namespace zynmind::detail;

namespace {

// setCpuCountForTests writes the count before the flag, so a thread that sees the flag set also
// sees the count that belongs to it.
std::atomic<int32_t> gCpuOverride{0};
std::atomic<bool> gCpuOverridden{false};

// Names one edge of the graph. The map hashes and compares the raw bytes, and two pointers leave
// no padding between them.
struct OutputKey {
  const void *from;
  const void *to;
};

struct LayerDataKey {
  const void *layer;
  int64_t slot;  // 64 bits, so the key has no padding bytes
};

// The value behind a LayerDataKey. It is allocated in setLayerData and pairs the data with the
// function that frees it.
struct LayerDataRecord {
  void *data;
  ZynCNNLayerDataFn destructor;
};

// Remove callback of the layerData map. It hands the data back to the destructor that came with
// it, then frees the record itself.
void dropLayerData(ZynHashmapEntry *entry, void *runtime) {
  auto *rec = static_cast<LayerDataRecord *>(ZynHashmapEntry_getValue(entry, nullptr));
  if (!rec) return;
  LayerDataKey key;
  // The key is copied out by bytes, so nothing is assumed about how the map aligns its stored
  // keys.
  memcpy(&key, ZynHashmapEntry_getKey(entry, nullptr), sizeof key);
  if (rec->destructor) {
    rec->destructor(static_cast<ZynCNNRuntime *>(runtime),
                    static_cast<ZynCNNLayer *>(const_cast<void *>(key.layer)), (int32_t)key.slot,
                    rec->data);
  }
  ZynMem_free(rec);
}

// Builds the object in memory that is already allocated. If one map or its setup fails, the four
// maps are released and null is returned, so a live runtime has all four.
void *runtimeInit(void *object, int32_t) {
  auto *rt = new (object) ZynCNNRuntime();
  rt->options = ZynHashmap_new();
  rt->outputs = ZynHashmap_new();
  rt->layerData = ZynHashmap_new();
  rt->profile = ZynHashmap_new();
  if (!rt->options || !rt->outputs || !rt->layerData || !rt->profile ||
      ZynHashmap_setValueClass(rt->options, ZynValue_class()) != 0 ||
      ZynHashmap_setValueClass(rt->outputs, ZynMatrixSet_class()) != 0 ||
      ZynHashmap_setRemoveCallback(rt->layerData, dropLayerData, rt) != 0 ||
      ZynHashmap_setOrdered(rt->profile) != 0) {
    ZynHashmap_release(rt->options);
    ZynHashmap_release(rt->outputs);
    ZynHashmap_release(rt->layerData);
    ZynHashmap_release(rt->profile);
    return nullptr;
  }
  rt->sse2 = ZynCPU_hasSSE2() != 0;
  rt->sse3 = ZynCPU_hasSSE3() != 0;
  // Needs both 4.1 and 4.2, so code that tests this one flag may use instructions of either.
  rt->sse4 = ZynCPU_hasSSE41() && ZynCPU_hasSSE42();
  rt->neon = ZynCPU_hasNEON() != 0;
  return rt;
}

// The order matters. Layer data goes while the options, pool, accelerators and network still
// exist, because its destructors receive the runtime and the layer. The network goes last, since
// the layer pointers in the keys belong to it.
void runtimeDestroy(void *object) {
  auto *rt = static_cast<ZynCNNRuntime *>(object);
  ZynCNNFlow_release(rt->flow);
  ZynHashmap_release(rt->profile);
  ZynHashmap_release(rt->outputs);
  ZynHashmap_release(rt->layerData);
  ZynHashmap_release(rt->options);
  if (rt->pool) {
    // The pool is shut down before its reference is dropped, and before the accelerators that
    // tasks could still be using.
    ZynMP_shutdown(rt->pool, -1);
    ZynMP_release(rt->pool);
  }
  releaseAccelerators(rt);
  ZynCNN_release(rt->network);
  rt->~ZynCNNRuntime();
}

// The option's integer, or -1 when it is absent or not an integer.
int32_t countOption(ZynCNNRuntime *rt, const char *name) {
  // A stored negative number looks the same as a missing option to the caller; decideCounts treats
  // both as automatic.
  ZynValue *v = static_cast<ZynValue *>(ZynHashmap_get(rt->options, name));
  return ZynValue_isInt(v) ? ZynValue_getInt(v) : -1;
}

// Returns the override when one is set, else the system's count, or 0 if the system cannot tell. A
// count of 0 or less is reported as unknown.
int32_t cpuCount(bool *known) {
  int32_t n;
  if (gCpuOverridden.load()) {
    n = gCpuOverride.load();
  } else {
    n = ZynSystem_cpuAvailable() ? ZynSystem_cpuCount() : 0;
  }
  *known = n > 0;
  return n;
}

// Turns the four concurrency options into the counts used later. With 8 processors and no options,
// concurrency is 8 / 3 = 2, intra follows it at 2 and inter is 0.
void decideCounts(ZynCNNRuntime *rt) {
  bool known = false;
  int32_t n = cpuCount(&known);
  rt->cpus = known ? n : 0;
  int32_t max = countOption(rt, "concurrency_max");
  int32_t c = countOption(rt, "concurrency");
  int32_t i = countOption(rt, "concurrency_intra");
  int32_t e = countOption(rt, "concurrency_inter");
  // A negative count stays negative through these minimums, so a maximum does not turn an
  // automatic count into a fixed one.
  if (max >= 0) {
    c = std::min(c, max);
    i = std::min(i, max);
    e = std::min(e, max);
  }
  // An explicit 0 turns threading off. An unknown processor count does the same, even when the
  // concurrency option holds a positive number.
  if (c == 0 || !known) {
    rt->concurrency = rt->intra = rt->inter = 0;
    return;
  }
  if (c < 0) {
    // The automatic share gets smaller on larger machines: 3 processors give 3, 6 give 3, 7 give 3
    // and 12 give 4. The maximum is applied again, because this value was not yet known at the
    // first clamp.
    c = n > 7 ? n / 3 : n >= 4 ? n / 2 : n;
    if (max >= 0) c = std::min(c, max);
  }
  rt->concurrency = c;
  // Compared as unsigned: a negative (automatic) count becomes the concurrency.
  rt->intra = uint32_t(i) > uint32_t(c) ? c : i;
  // Unlike intra, a negative inter count means no pool workers. A positive one is cut to the
  // concurrency.
  rt->inter = e < 0 ? 0 : std::min(e, c);
}

void addElapsed(ZynCNNRuntime *rt, const char *name, uint64_t t0) {
  uint64_t t1 = ZynClock_monotonicNanos();
  // Adding 500 rounds to the nearest microsecond: 1499 ns count as 1 and 1500 ns as 2.
  ZynCNNRuntime_addProfile(rt, name, (t1 - t0 + 500) / 1000);
}

// Moves the set stored under (from, to) out of the store; a new reference or null.
ZynMatrixSet *takeOutput(ZynCNNRuntime *rt, ZynGraphNode *from, ZynGraphNode *to) {
  OutputKey key{from, to};
  ZynHashmapEntry *e = ZynHashmap_find(rt->outputs, &key, sizeof key);
  if (!e) return nullptr;
  // The set is fetched before the entry goes, because removing the entry drops the store's hold on
  // it.
  auto *set = static_cast<ZynMatrixSet *>(ZynHashmapEntry_getObject(e));
  ZynHashmap_removeEntry(rt->outputs, e);
  return set;
}

// A null set stores nothing, so the successor finds no entry for this edge and takes its input
// from its other predecessors.
void storeOutput(ZynCNNRuntime *rt, ZynGraphNode *from, ZynGraphNode *to, ZynMatrixSet *set) {
  if (!set) return;
  OutputKey key{from, to};
  ZynHashmapEntry *e = ZynHashmap_insert(rt->outputs, &key, sizeof key, nullptr);
  // If the value cannot be stored, the new entry is removed again, so takeOutput does not meet an
  // entry without a set.
  if (e && ZynHashmapEntry_setValue(rt->outputs, e, set, 0) != 0) {
    ZynHashmap_removeEntry(rt->outputs, e);
  }
}

// The arguments of one range, packed for a pool that passes a single pointer. The task must stay
// in place until its range has run.
struct RangeTask {
  ZynCNNRuntime *rt;
  ZynCNNLayer *layer;
  ZynMatrix *input;
  ZynMatrix *output;
  ZynCNNRangeFn fn;
  void *data;
  int32_t total;
  int32_t start;
  int32_t end;
};

void runRange(void *data) {
  auto *t = static_cast<RangeTask *>(data);
  t->fn(t->rt, t->layer, t->input, t->output, t->total, t->start, t->end, t->data);
}

}  // namespace

namespace zynmind::detail {

void setCpuCountForTests(int32_t n, bool reset) {
  gCpuOverride.store(n);
  gCpuOverridden.store(!reset);
}

// Changes the flag that runtimeInit read from the processor, so a layer that asks hasSSE2 can be
// steered to its other path.
void setRuntimeSSE2(ZynCNNRuntime *runtime, bool on) {
  if (runtime) runtime->sse2 = on;
}

uint32_t layerDataCount(ZynCNNRuntime *runtime) {
  return runtime ? ZynHashmap_count(runtime->layerData) : 0;
}

}  // namespace zynmind::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynCNNRuntime, "ZynCNNRuntime", sizeof(ZynCNNRuntime), runtimeInit, runtimeDestroy,
                 nullptr)

ZynCNNRuntime *ZynCNNRuntime_new(ZynCNN *network) {
  if (!network) return nullptr;
  auto *rt = static_cast<ZynCNNRuntime *>(ZynCNNRuntime_alloc());
  if (!rt) return nullptr;
  rt->network = ZynCNN_retain(network);
  return rt;
}

ZynCNN *ZynCNNRuntime_getNetwork(ZynCNNRuntime *runtime) {
  return runtime ? runtime->network : nullptr;
}

// ---- Options ----

int ZynCNNRuntime_setOption(ZynCNNRuntime *runtime, const char *name, ZynValue *value) {
  if (!runtime || !name || !*name) return -1;
  if (!value) return ZynCNNRuntime_removeOption(runtime, name);
  return ZynHashmap_set(runtime->options, name, value) ? 0 : -1;
}

// Removing an option that is not there counts as success; -1 is kept for null arguments.
int ZynCNNRuntime_removeOption(ZynCNNRuntime *runtime, const char *name) {
  if (!runtime || !name) return -1;
  ZynHashmapEntry *e = ZynHashmap_find(runtime->options, name, -1);
  if (e) ZynHashmap_removeEntry(runtime->options, e);
  return 0;
}

// Fetches through the same call as takeOutput, whose result is a new reference, so the caller owns
// what it gets. The typed getters below read the value in place and release nothing.
ZynValue *ZynCNNRuntime_getOption(ZynCNNRuntime *runtime, const char *name) {
  if (!runtime || !name) return nullptr;
  return static_cast<ZynValue *>(
      ZynHashmapEntry_getObject(ZynHashmap_find(runtime->options, name, -1)));
}

int ZynCNNRuntime_setIntOption(ZynCNNRuntime *runtime, const char *name, int32_t value) {
  if (!runtime) return -1;
  ZynValue *v = ZynValue_newInt(value);
  int rc = v ? ZynCNNRuntime_setOption(runtime, name, v) : -1;
  // Drops the reference made here. After a successful store the map holds its own, and after a
  // failure this frees the value.
  ZynValue_release(v);
  return rc;
}

int ZynCNNRuntime_setFloatOption(ZynCNNRuntime *runtime, const char *name, float value) {
  if (!runtime) return -1;
  ZynValue *v = ZynValue_newFloat(value);
  int rc = v ? ZynCNNRuntime_setOption(runtime, name, v) : -1;
  ZynValue_release(v);
  return rc;
}

// An absent option and one of another type both give the fallback, so a caller cannot tell them
// apart from the result.
int32_t ZynCNNRuntime_getIntOption(ZynCNNRuntime *runtime, const char *name, int32_t fallback) {
  if (!runtime || !name) return fallback;
  auto *v = static_cast<ZynValue *>(ZynHashmap_get(runtime->options, name));
  return ZynValue_isInt(v) ? ZynValue_getInt(v) : fallback;
}

float ZynCNNRuntime_getFloatOption(ZynCNNRuntime *runtime, const char *name, float fallback) {
  if (!runtime || !name) return fallback;
  auto *v = static_cast<ZynValue *>(ZynHashmap_get(runtime->options, name));
  return ZynValue_isFloat(v) ? ZynValue_getFloat(v) : fallback;
}

int ZynCNNRuntime_setOpenCL(ZynCNNRuntime *runtime, int32_t value) {
  return ZynCNNRuntime_setIntOption(runtime, "opencl", value);
}

int ZynCNNRuntime_setGPU(ZynCNNRuntime *runtime, int32_t value) {
  return ZynCNNRuntime_setIntOption(runtime, "gpu", value);
}

// The concurrency options are read once, in decideCounts during preparation. Changing them after
// the first run alters the stored option but not the counts or the pool.
int ZynCNNRuntime_setConcurrency(ZynCNNRuntime *runtime, int32_t value) {
  return ZynCNNRuntime_setIntOption(runtime, "concurrency", value);
}

int ZynCNNRuntime_setConcurrencyMax(ZynCNNRuntime *runtime, int32_t value) {
  return ZynCNNRuntime_setIntOption(runtime, "concurrency_max", value);
}

int ZynCNNRuntime_setConcurrencyIntra(ZynCNNRuntime *runtime, int32_t value) {
  return ZynCNNRuntime_setIntOption(runtime, "concurrency_intra", value);
}

int ZynCNNRuntime_setConcurrencyInter(ZynCNNRuntime *runtime, int32_t value) {
  return ZynCNNRuntime_setIntOption(runtime, "concurrency_inter", value);
}

// Missing, negative and non-integer settings all read as 0, so callers can test the result as on
// or off.
int32_t ZynCNNRuntime_getOpenCL(ZynCNNRuntime *runtime) {
  int32_t v = ZynCNNRuntime_getIntOption(runtime, "opencl", 0);
  return v > 0 ? v : 0;
}

int32_t ZynCNNRuntime_getGPU(ZynCNNRuntime *runtime) {
  int32_t v = ZynCNNRuntime_getIntOption(runtime, "gpu", 0);
  return v > 0 ? v : 0;
}

// ---- Counts and features ----

int32_t ZynCNNRuntime_getConcurrency(ZynCNNRuntime *runtime) {
  return runtime ? runtime->concurrency : -1;
}

int32_t ZynCNNRuntime_getConcurrencyIntra(ZynCNNRuntime *runtime) {
  return runtime ? runtime->intra : -1;
}

int32_t ZynCNNRuntime_getConcurrencyInter(ZynCNNRuntime *runtime) {
  return runtime ? runtime->inter : -1;
}

int ZynCNNRuntime_hasSSE2(ZynCNNRuntime *runtime) { return runtime && runtime->sse2; }
int ZynCNNRuntime_hasSSE3(ZynCNNRuntime *runtime) { return runtime && runtime->sse3; }
int ZynCNNRuntime_hasSSE4(ZynCNNRuntime *runtime) { return runtime && runtime->sse4; }
int ZynCNNRuntime_hasNEON(ZynCNNRuntime *runtime) { return runtime && runtime->neon; }

// Creates the pool on first use and sizes it from inter at that moment. decideCounts therefore has
// to run first, as it does in prepare; later calls return the same pool without resizing it.
ZynMP *ZynCNNRuntime_getPool(ZynCNNRuntime *runtime) {
  if (!runtime) return nullptr;
  if (!runtime->pool) {
    runtime->pool = ZynMP_new();
    if (!runtime->pool) {
      runtime->workers = 0;
      return nullptr;
    }
    ZynMP_setSize(runtime->pool, runtime->inter);
    // Read back from the pool instead of copied from inter, so it holds the size the pool really
    // has.
    runtime->workers = ZynMP_getSize(runtime->pool);
  }
  return runtime->pool;
}

// ---- Preparation and runs ----

int ZynCNNRuntime_prepare(ZynCNNRuntime *runtime) {
  if (!runtime) return -1;
  if (runtime->prepared || !runtime->network) return 0;
  // Set before the work begins, so a layer's prepare function that leads back here does not start
  // a second preparation.
  runtime->prepared = true;
  // Accelerators, counts and pool come before the layers, because a layer's prepare function
  // receives the runtime and may ask it for any of them.
  prepareAccelerators(runtime);
  decideCounts(runtime);
  ZynCNNRuntime_getPool(runtime);
  ZynCNN *network = runtime->network;
  for (ZynGraphNode *n = ZynCNN_firstNode(network); n; n = ZynCNN_nextNode(network, n)) {
    // The result is not used: one layer's failure does not stop the others. Such a layer has to
    // cope in its forward function, as anchorsForward does when its anchors are absent.
    ZynCNNLayer_prepare(runtime, n);
  }
  return 0;
}

// Visits the nodes in the order the flow gives and returns the output set of the last one, which
// the caller must release. It is null if that node produced nothing.
ZynMatrixSet *ZynCNNRuntime_runMatrices(ZynCNNRuntime *runtime, ZynMatrixSet *input) {
  if (!runtime || ZynCNNRuntime_prepare(runtime) != 0 || !runtime->network) return nullptr;
  // Started after preparation, so the one-time setup is not counted in the inference time.
  uint64_t t0 = ZynClock_monotonicNanos();
  ZynCNN *network = runtime->network;
  ZynMatrix *first = ZynMatrixSet_get(input, 0);
  int32_t channels = ZynMatrix_getChannels(first);
  int32_t expected = ZynCNN_getInputChannels(network);
  if (!first || channels != expected) {
    ZynLog_print(ZYN_LOG_ERROR, kTagRuntime, "input has %d channels, %d expected", channels,
                 expected);
    return nullptr;
  }
  // Sets whose successor did not collect them in an earlier run would otherwise be taken as input
  // of this one.
  ZynHashmap_clear(runtime->outputs);
  // The flow is reused between runs. If it cannot be reset it is dropped and built anew from the
  // network.
  if (runtime->flow && !ZynCNNFlow_reset(runtime->flow)) {
    ZynCNNFlow_release(runtime->flow);
    runtime->flow = nullptr;
  }
  if (!runtime->flow) runtime->flow = ZynCNNFlow_new(network);
  ZynGraphNode *node = ZynCNNFlow_next(runtime->flow, nullptr);
  if (!node) {
    ZynLog_print(ZYN_LOG_ERROR, kTagRuntime, "invalid topology");
    return nullptr;
  }
  // The root passes on a slice covering the whole first matrix. Further matrices in the input set
  // are not used.
  ZynMatrix *view =
      ZynMatrix_slice(first, 0, 0, ZynMatrix_getHeight(first), ZynMatrix_getWidth(first));
  ZynMatrixSet *result = nullptr;
  for (; node; node = ZynCNNFlow_next(runtime->flow, node)) {
    ZynMatrixSet *out;
    if (node == ZynCNN_getRoot(network)) {
      out = ZynMatrixSet_new();
      if (out && ZynMatrixSet_add(out, view) != 0) {
        ZynMatrixSet_release(out);
        out = nullptr;
      }
    } else {
      out = ZynCNNLayer_forward(network, runtime, node);
    }
    ZynList *successors = ZynCNN_getSuccessors(network, node);
    for (ZynListNode *l = ZynList_first(successors); l; l = ZynList_next(successors, l)) {
      // One entry is stored for each successor, all sharing the same set, so a node with three
      // successors leaves three entries for takeOutput to collect.
      storeOutput(runtime, node, static_cast<ZynGraphNode *>(ZynListNode_object(l)), out);
    }
    // Drops the previous node's set. Entries in the store hold their own references, so successors
    // still waiting for it are not affected.
    ZynMatrixSet_release(result);
    result = out;
  }
  ZynMatrix_release(view);
  addElapsed(runtime, "#inference", t0);
  return result;
}

// Wraps runMatrices with conversions on both sides. Neither conversion is part of the "#inference"
// time, and both temporary matrix sets are released here.
ZynTensorSet *ZynCNNRuntime_run(ZynCNNRuntime *runtime, ZynTensorSet *input) {
  if (!runtime) return nullptr;
  ZynMatrixSet *matrices = ZynMatrixSet_fromTensorSet(input);
  ZynMatrixSet *out = ZynCNNRuntime_runMatrices(runtime, matrices);
  ZynMatrixSet_release(matrices);
  if (!out) return nullptr;
  ZynTensorSet *tensors = ZynTensorSet_fromMatrixSet(out);
  ZynMatrixSet_release(out);
  if (!tensors) {
    ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "error in conversion of matrix set to tensor set");
  }
  return tensors;
}

// ---- Layer data ----

void *ZynCNNRuntime_setLayerData(ZynCNNRuntime *runtime, ZynCNNLayer *layer, int32_t slot,
                                 void *data, ZynCNNLayerDataFn destructor) {
  if (!runtime || !layer) return nullptr;
  LayerDataKey key{layer, slot};
  if (!data) {
    ZynHashmapEntry *e = ZynHashmap_find(runtime->layerData, &key, sizeof key);
    if (e) {
      // Null data withdraws the slot. Just the record is freed here, without calling the
      // destructor, and the entry is then detached instead of removed, since dropLayerData would
      // read that record.
      ZynMem_free(ZynHashmapEntry_getValue(e, nullptr));
      ZynHashmap_detachEntry(runtime->layerData, e);
    }
    return nullptr;
  }
  ZynHashmapEntry *e = ZynHashmap_insert(runtime->layerData, &key, sizeof key, nullptr);
  if (!e) return nullptr;
  auto *rec = static_cast<LayerDataRecord *>(ZynHashmapEntry_getValue(e, nullptr));
  if (!rec) {
    // A new entry has no record yet. If one cannot be made or stored, the entry is taken out again
    // so that no key is left without a record.
    rec = static_cast<LayerDataRecord *>(ZynMem_calloc(1, sizeof(LayerDataRecord)));
    if (!rec || ZynHashmapEntry_setValue(runtime->layerData, e, rec, 0) != 0) {
      ZynMem_free(rec);
      ZynHashmap_detachEntry(runtime->layerData, e);
      return nullptr;
    }
  }
  rec->data = data;
  rec->destructor = destructor;
  return data;
}

void *ZynCNNRuntime_getLayerData(ZynCNNRuntime *runtime, ZynCNNLayer *layer, int32_t slot) {
  if (!runtime || !layer) return nullptr;
  LayerDataKey key{layer, slot};
  ZynHashmapEntry *e = ZynHashmap_find(runtime->layerData, &key, sizeof key);
  auto *rec = e ? static_cast<LayerDataRecord *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
  return rec ? rec->data : nullptr;
}

int ZynCNNRuntime_clearLayerData(ZynCNNRuntime *runtime) {
  if (!runtime) return -1;
  return ZynHashmap_clear(runtime->layerData) == 0 ? 0 : -1;
}

// Splits total items into ranges that start at multiples of block and returns when all have run.
// With 100 items, blocks of 8 and 4 workers there are 13 blocks in 8 ranges: five of 16 items,
// then 80-88, 88-96 and 96-100.
int32_t ZynCNNRuntime_parallelRanges(ZynCNNRuntime *runtime, ZynCNNLayer *layer, ZynMatrix *input,
                                     ZynMatrix *output, ZynCNNRangeFn fn, void *data, int32_t total,
                                     int32_t block) {
  if (!fn || total <= 0) return total > 0 ? total : 0;
  if (block <= 0) block = 1;
  ZynMP *pool = runtime ? runtime->pool : nullptr;
  int32_t w = pool ? ZynMP_getSize(pool) : 0;
  int64_t blocks = (int64_t(total) + block - 1) / block;
  // Two ranges per worker let a fast worker take another one while a slow one finishes. One
  // worker, or none, gets a single range.
  int64_t k = w >= 2 ? int64_t(2) * w : w;
  if (k > blocks) k = blocks;
  if (k < 1) k = 1;
  int64_t per = blocks / k, extra = blocks % k;
  std::vector<RangeTask> tasks;
  try {
    tasks.reserve((size_t)k);
  } catch (...) {
    // Without memory for the list the work becomes one range, which the capacity test below runs
    // directly from the stack.
    k = 1;
    per = blocks;
    extra = 0;
  }
  int64_t start = 0;
  for (int64_t t = 0; t < k; ++t) {
    // The first extra ranges take one block more, which spreads the remainder. The sums are 64-bit
    // because rounding up to whole blocks can pass the 32-bit limit before the end is cut to
    // total.
    int64_t count = (per + (t < extra ? 1 : 0)) * block;
    int64_t end = std::min<int64_t>(start + count, total);
    if (end > start) {
      RangeTask task{runtime, layer, input, output, fn, data, total, (int32_t)start, (int32_t)end};
      if (tasks.capacity() > tasks.size()) {
        tasks.push_back(task);
      } else {
        runRange(&task);
      }
    }
    start = end;
  }
  if (pool && w > 0) {
    for (RangeTask &task : tasks) {
      // A task the pool refuses is run on the calling thread, so no range is lost.
      if (ZynMP_submit(pool, runRange, &task) != 0) runRange(&task);
    }
    // The tasks live in this function's vector, so returning before they finish would leave
    // workers with dangling pointers.
    ZynMP_waitIdle(pool);
  } else {
    for (RangeTask &task : tasks) runRange(&task);
  }
  return total;
}

// ---- Profile ----

uint64_t ZynCNNRuntime_addProfile(ZynCNNRuntime *runtime, const char *name, uint64_t micros) {
  if (!runtime || !name) return 0;
  ZynHashmapEntry *e = ZynHashmap_insert(runtime->profile, name, -1, nullptr);
  if (!e) return 0;
  uint64_t total = 0;
  uint64_t length = 0;
  const void *value = ZynHashmapEntry_getValue(e, &length);
  // The total is stored as plain bytes, so it is copied out after a length check instead of being
  // read through a cast pointer.
  if (value && length == sizeof total) memcpy(&total, value, sizeof total);
  if (micros == 0 && value) return total;
  total += micros;
  ZynHashmapEntry_setValue(runtime->profile, e, &total, sizeof total);
  return total;
}

int ZynCNNRuntime_clearProfile(ZynCNNRuntime *runtime) {
  if (!runtime) return -1;
  return ZynHashmap_clear(runtime->profile) == 0 ? 0 : -1;
}

uint64_t ZynCNNRuntime_printProfile(ZynCNNRuntime *runtime) {
  if (!runtime) {
    ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "Profile requested on null runtime");
    return 0;
  }
  uint64_t inference = ZynCNNRuntime_addProfile(runtime, "#inference", 0);
  ZynLog_print(ZYN_LOG_INFO, kTagRuntime, "Profile: inference in %.2f ms", inference / 1000.0);
  for (ZynHashmapEntry *e = ZynHashmap_first(runtime->profile); e;
       e = ZynHashmap_next(runtime->profile, e)) {
    const char *name = ZynHashmapEntry_getKeyString(e);
    // Names that start with '#' are totals of whole runs, not layer classes, and are left out of
    // the list.
    if (!name || name[0] == '#') continue;
    uint64_t micros = 0;
    uint64_t length = 0;
    const void *value = ZynHashmapEntry_getValue(e, &length);
    if (value && length == sizeof micros) memcpy(&micros, value, sizeof micros);
    ZynLog_print(ZYN_LOG_INFO, kTagRuntime, "  -> %s: %.2f ms", name, micros / 1000.0);
  }
  return inference;
}

// ---- Nodes ----

int ZynCNNLayer_prepare(ZynCNNRuntime *runtime, ZynGraphNode *node) {
  ZynCNN *network = runtime ? runtime->network : nullptr;
  if (!network) return -1;
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(network, node);
  if (!layer) return 0;
  ZynCNNPrepareFn prepare = ZynCNNLayerClass_getPrepare(ZynCNNLayer_classOf(layer));
  return prepare && prepare(runtime, node, layer) != 0 ? -1 : 0;
}

// Collects the outputs of the node's predecessors into one set, runs the layer on it and returns
// the new set. Predecessors giving one and two matrices make a set of three, in predecessor order.
ZynMatrixSet *ZynCNNLayer_forward(ZynCNN *network, ZynCNNRuntime *runtime, ZynGraphNode *node) {
  if (!network || !runtime || !node) return nullptr;
  uint64_t t0 = ZynClock_monotonicNanos();
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(network, node);
  if (!layer) {
    ZynLog_print(ZYN_LOG_ERROR, kTagLayer, "forward of null layer");
    return nullptr;
  }
  ZynMatrixSet *input = ZynMatrixSet_new();
  if (!input) return nullptr;
  ZynList *predecessors = ZynCNN_getPredecessors(network, node);
  for (ZynListNode *l = ZynList_first(predecessors); l; l = ZynList_next(predecessors, l)) {
    ZynMatrixSet *part =
        takeOutput(runtime, static_cast<ZynGraphNode *>(ZynListNode_object(l)), node);
    if (part && ZynMatrixSet_getCount(part) > 0) ZynMatrixSet_addAll(input, part);
    ZynMatrixSet_release(part);
  }
  ZynCNNLayerClass *cls = ZynCNNLayer_classOf(layer);
  ZynCNNForwardSetFn forwardSet = ZynCNNLayerClass_getForwardSet(cls);
  ZynCNNForwardOneFn forwardOne = ZynCNNLayerClass_getForwardOne(cls);
  ZynMatrixSet *output = nullptr;
  int32_t count = ZynMatrixSet_getCount(input);
  if (count > 0) {
    // A function for the whole set has priority over one that takes single matrices. With neither,
    // the input passes through unchanged under a second reference.
    if (forwardSet) {
      output = forwardSet(runtime, layer, input);
    } else if (forwardOne) {
      output = ZynMatrixSet_new();
      for (int32_t i = 0; output && i < count; ++i) {
        ZynMatrix *m = forwardOne(runtime, layer, ZynMatrixSet_get(input, i));
        if (!m || ZynMatrixSet_add(output, m) != 0) {
          // One failed matrix discards those already made, so a caller gets a full set or null,
          // not a short one.
          ZynMatrixSet_release(output);
          output = nullptr;
        }
        ZynMatrix_release(m);
      }
    } else {
      output = ZynMatrixSet_retain(input);
    }
  } else if (forwardSet) {
    // With no input matrices a set function is still called, with null, so a layer such as
    // "ssdanchors" can produce output on its own. Layers with other functions yield null.
    output = forwardSet(runtime, layer, nullptr);
  }
  ZynMatrixSet_release(input);
  const char *className = ZynCNNLayer_className(layer);
  if (!className) className = "";
  uint64_t t1 = ZynClock_monotonicNanos();
  ZynLog_print(ZYN_LOG_DEBUG, kTagLayer, "layer_forward[(%s) %s] %.2f ms", className,
               ZynCNN_getNodeName(network, node), (t1 - t0) / 1e6);
  // Totals are kept by class name, so all nodes of one class add up in a single line of the
  // profile. The time includes gathering the input.
  ZynCNNRuntime_addProfile(runtime, className, (t1 - t0 + 500) / 1000);
  return output;
}

}  // extern "C"
