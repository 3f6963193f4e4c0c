// The network model: the layer-class registry, layers with their attribute maps, networks over a
// graph of named nodes with class labels, and flows (topological walks over a network's graph).
#include <cstdio>
#include <cstring>

#include "zynmind_internal.h"
#include "zynsal/buffer.h"
#include "zynsal/cstr.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

using namespace zynmind::detail;

namespace {

// ---- Registry ----

ZynCNNLayerRegistry *gRegistry = nullptr;
ZynOnce gRegistryOnce = ZYN_ONCE_INIT;

// The registry lives to the end of the process: layers made from its classes may still be
// released by exit handlers or by detached threads after the exit list has run.
void buildRegistry() {
  auto *r = new (std::nothrow) ZynCNNLayerRegistry();
  // If this or the map allocation fails, gRegistry stays null: finding or creating a class then
  // gives null, and so does making a layer with a class name.
  if (!r) return;
  r->classes = ZynHashmap_new();
  if (!r->classes) {
    delete r;
    return;
  }
  gRegistry = r;
  // The built-in classes, in their fixed order; each joins once its slots exist.
  registerDataClass(r);
  // The registration functions are handed r, because ZynCNNLayerClass_getRegistry would re-enter
  // gRegistryOnce while it is still running this function.
  registerConvolutionClass(r);
  registerFullConnectClass(r);
  registerReluClass(r);
  registerScaleClass(r);
  registerSplitClass(r);
  registerConcatClass(r);
  registerResponseNormClass(r);
  registerMaxPoolClass(r);
  registerAveragePoolClass(r);
  registerSoftmaxClass(r);
  registerFlattenClass(r);
  registerSlideClass(r);
  registerDropoutClass(r);
  registerNmsClass(r);
  registerSsdAnchorsClass(r);
  registerNetworkInNetworkClass(r);
}

// The class is used after the lock is dropped. That works because nothing here removes a finished
// class from the map; the one removal is of an entry whose set-up failed.
ZynCNNLayerClass *findClass(ZynCNNLayerRegistry *r, const char *name) {
  if (!r || !name) return nullptr;
  std::lock_guard<std::mutex> hold(r->lock);
  return static_cast<ZynCNNLayerClass *>(ZynHashmap_get(r->classes, name));
}

// ---- Layers ----

void *layerInit(void *object, int32_t) {
  *static_cast<ZynCNNLayer *>(object) = ZynCNNLayer{};
  return object;
}

void layerDestroy(void *object) {
  auto *l = static_cast<ZynCNNLayer *>(object);
  // The class hook runs first, while the private block and the attributes still exist. A hook that
  // frees the block itself must also clear it, for instance with ZynCNNLayer_setPrivate(layer,
  // nullptr), or the next line would free it twice.
  if (l->cls && l->cls->destroy) l->cls->destroy(l);
  // Private blocks must come from the ZynMem allocator, since they are freed here and in
  // ZynCNNLayer_setPrivate. The user pointer is left alone; it stays the caller's.
  ZynMem_free(l->priv);
  l->priv = nullptr;
  ZynHashmap_release(l->attributes);
  l->attributes = nullptr;
}

void disposeAttribute(ZynHashmapEntry *entry, void *) {
  auto *rec = static_cast<AttributeRecord *>(ZynHashmapEntry_getValue(entry, nullptr));
  // An entry can be removed before it has a record, as when ZynCNNLayer_setAttribute fails to
  // allocate one.
  if (!rec) return;
  if (rec->value.kind == ZYN_CNN_ATTR_MATRIX) ZynMatrix_release(rec->value.value.m);
  ZynMem_free(rec);
}

const AttributeRecord *recordOf(const ZynCNNAttribute *entry) {
  return entry ? static_cast<const AttributeRecord *>(ZynHashmapEntry_getValue(entry, nullptr))
               : nullptr;
}

// A value of another kind counts as missing and is not converted: after ZynCNNLayer_setInt(layer,
// "scale", 2), ZynCNNLayer_getFloat on "scale" gives 0.0f.
const AttributeRecord *attributeOf(const ZynCNNLayer *layer, const char *name, int32_t kind) {
  const AttributeRecord *rec = recordOf(ZynCNNLayer_findAttribute(layer, name));
  return rec && rec->value.kind == kind ? rec : nullptr;
}

// ---- Networks ----

void releaseNodeLayer(ZynGraphNode *node, void *) {
  ZynCNNLayer_release(static_cast<ZynCNNLayer *>(ZynGraphNode_getValue(node, nullptr)));
}

void *networkInit(void *object, int32_t) {
  auto *n = static_cast<ZynCNN *>(object);
  *n = ZynCNN{};
  n->graph = ZynGraph_new();
  if (!n->graph) return nullptr;
  // The graph's nodes own their layers through this callback, so code that stores a layer in a
  // node hands over a reference.
  ZynGraph_setValueCallback(n->graph, releaseNodeLayer, nullptr);
  n->root = ZynGraph_addNode(n->graph, kRootName, -1, nullptr);
  if (!n->root) {
    ZynGraph_release(n->graph);
    return nullptr;
  }
  return n;
}

void networkDestroy(void *object) {
  auto *n = static_cast<ZynCNN *>(object);
  // The root belongs to the graph and is not released by itself; network->root is a borrowed
  // pointer that must not outlive the graph.
  ZynGraph_release(n->graph);
  ZynHashmap_release(n->labels);
  n->graph = nullptr;
  n->root = nullptr;
  n->labels = nullptr;
}

// Looks the node's own key up in this network and compares pointers. A node of the same name from
// another network finds a different node and is refused. The key is read from the node itself, so
// the pointer must still be live.
bool isNodeOf(const ZynCNN *network, ZynGraphNode *node) {
  if (!network || !node) return false;
  uint64_t length = 0;
  const void *key = ZynGraphNode_getKey(node, &length);
  return ZynGraph_findNode(network->graph, key, (int32_t)length) == node;
}

// Copies a node list so edges can change while it is walked.
int32_t copyNodes(ZynList *list, ZynGraphNode **out, int32_t capacity) {
  int32_t n = 0;
  for (ZynListNode *l = ZynList_first(list); l && n < capacity; l = ZynList_next(list, l)) {
    out[n++] = static_cast<ZynGraphNode *>(ZynListNode_object(l));
  }
  return n;
}

// Moves every edge of node on one side (predecessors or successors) onto other.
int moveEdges(ZynCNN *network, ZynGraphNode *node, ZynGraphNode *other, bool predecessors) {
  ZynList *list = predecessors ? ZynGraph_predecessors(network->graph, node)
                               : ZynGraph_successors(network->graph, node);
  uint64_t count = ZynList_count(list);
  if (count == 0) return 0;
  // Keeps both the byte size of the array and the cast of count to int32_t within range.
  if (count > INT32_MAX / sizeof(void *)) return -1;
  auto **nodes = static_cast<ZynGraphNode **>(ZynMem_alloc(count * sizeof(void *)));
  if (!nodes) return -1;
  int32_t n = copyNodes(list, nodes, (int32_t)count);
  int rc = 0;
  // Edges are moved one at a time from the copied list, since removing an edge changes the list it
  // came from. Moving the predecessors of n to m turns a->n and b->n into a->m and b->m. The first
  // add that fails ends the loop.
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    if (predecessors) {
      ZynGraph_removeEdge(network->graph, nodes[i], node);
      rc = ZynGraph_addEdge(network->graph, nodes[i], other);
    } else {
      ZynGraph_removeEdge(network->graph, node, nodes[i]);
      rc = ZynGraph_addEdge(network->graph, other, nodes[i]);
    }
  }
  ZynMem_free(nodes);
  return rc;
}

// The input node is defined strictly: the root must have exactly one successor, and that must be
// of class "data". With two inputs, or a different first layer, the result is null and the input
// size getters give 0.
ZynGraphNode *layerNodeOf(ZynCNN *network) {
  if (!network) return nullptr;
  if (ZynCNN_getSuccessorCount(network, network->root) != 1) return nullptr;
  ZynGraphNode *input = ZynCNN_getSuccessor(network, network->root, 0);
  return ZynCNNLayer_isClass(ZynCNN_getNodeLayer(network, input), "data") ? input : nullptr;
}

// The first free "<prefix><n>" (n from 1), written into buffer; false when none is free.
bool freeName(ZynCNN *network, const char *prefix, char *buffer, size_t size) {
  // Starts from 1 on each call, so a number freed by a removed node is used again: with "#L1" and
  // "#L3" present, the result is "#L2". The name is not reserved; the caller has to add the node.
  for (int64_t n = 1; n < INT32_MAX; ++n) {
    snprintf(buffer, size, "%s%lld", prefix, (long long)n);
    if (!ZynGraph_findNode(network->graph, buffer, -1)) return true;
  }
  return false;
}

// ---- Flows ----

void *flowInit(void *object, int32_t) {
  *static_cast<ZynCNNFlow *>(object) = ZynCNNFlow{};
  return object;
}

void flowDestroy(void *object) {
  auto *f = static_cast<ZynCNNFlow *>(object);
  // The iterator walks the network's graph, so it goes before the reference that keeps the graph
  // alive.
  ZynGraphIterator_release(f->iterator);
  ZynCNN_release(f->network);
  f->iterator = nullptr;
  f->network = nullptr;
}

}  // namespace

namespace zynmind::detail {

namespace {
// -1: no budget on this thread.
thread_local int64_t tBudget = -1;
}  // namespace

// A budget inside another keeps the smaller of the two.
ModelBudget::ModelBudget(int64_t values) : saved_(tBudget) {
  // With 100 values left, an inner budget of 500 still allows 100, while one of 40 allows 40. With
  // no outer budget, saved_ is -1 and the new limit applies as given.
  tBudget = saved_ >= 0 && saved_ < values ? saved_ : values;
}
ModelBudget::~ModelBudget() { tBudget = saved_; }

// A refused request takes nothing: from a budget of 100, take(60) leaves 40, take(50) then fails,
// and take(40) still succeeds. Without a budget on the thread each request is granted.
bool ModelBudget::take(int64_t n) {
  if (tBudget < 0) return true;
  if (n > tBudget) return false;
  tBudget -= n;
  return true;
}

ZynMatrix *newClassMatrix(int64_t rows, int64_t columns, int64_t channels) {
  if (rows < 1 || columns < 1 || channels < 1 || rows > INT32_MAX || columns > INT32_MAX ||
      channels > INT32_MAX) {
    return nullptr;
  }
  // Each factor is below 2^31, so the first product fits; the bound stops the second.
  int64_t values = rows * columns;
  if (values > kMaxClassMatrixValues || values * channels > kMaxClassMatrixValues) return nullptr;
  // Charged before the matrix is allocated, so an oversized model is refused without touching
  // memory. A 10 x 20 x 3 matrix costs 600 values.
  if (!ModelBudget::take(values * channels)) return nullptr;
  ZynMatrix *m = ZynMatrix_create((int32_t)rows, (int32_t)columns, (int32_t)channels);
  return ZynMatrix_clear(m);
}

ZynGraphNode *addLayerNode(ZynCNN *network, const char *name, const char *className,
                           int (*setup)(ZynCNNLayer *layer, void *data), void *data) {
  if (!network) return nullptr;
  ZynCNNLayer *layer = ZynCNNLayer_new(className);
  if (!layer) return nullptr;
  // The setup callback runs before the node is added, so a failure here leaves the network
  // unchanged.
  if (setup && setup(layer, data) != 0) {
    ZynCNNLayer_release(layer);
    return nullptr;
  }
  ZynGraphNode *node = ZynCNN_addNode(network, name, layer);
  // ZynCNN_addNode takes over the layer's reference on success only; after a failure it is still
  // ours to release.
  if (!node) ZynCNNLayer_release(layer);
  return node;
}

// The class name check is what lets a caller cast the block to that class's own type: a layer of
// another class gives null, not a foreign block.
void *privateOf(const ZynCNNLayer *layer, const char *className) {
  return ZynCNNLayer_isClass(layer, className) ? layer->priv : nullptr;
}

}  // namespace zynmind::detail

extern "C" {

// ---- Layer classes ----

ZynCNNLayerRegistry *ZynCNNLayerClass_getRegistry(void) {
  ZynThread_once(&gRegistryOnce, buildRegistry);
  return gRegistry;
}

ZynCNNLayerClass *ZynCNNLayerClass_new(ZynCNNLayerRegistry *registry, const char *name) {
  if (!registry || !name || !*name) return nullptr;
  std::lock_guard<std::mutex> hold(registry->lock);
  int32_t created = 0;
  ZynHashmapEntry *entry = ZynHashmap_insert(registry->classes, name, -1, &created);
  // An existing name is refused and its class left as it was, so a built-in class cannot be
  // replaced this way.
  if (!entry || !created) return nullptr;
  auto *cls = static_cast<ZynCNNLayerClass *>(ZynMem_calloc(1, sizeof(ZynCNNLayerClass)));
  char *copy = ZynCStr_dup(name);
  if (!cls || !copy || ZynHashmapEntry_setValue(registry->classes, entry, cls, 0) != 0) {
    ZynMem_free(cls);
    ZynMem_free(copy);
    // Without this the name would stay taken by an entry with no class, and a later attempt to
    // register it would be refused as a duplicate.
    ZynHashmap_removeEntry(registry->classes, entry);
    return nullptr;
  }
  // Filled in while the lock is still held, because ZynCNNLayerClass_next looks a class up by its
  // name and checks its registry.
  cls->name = copy;
  cls->registry = registry;
  return cls;
}

ZynCNNLayerClass *ZynCNNLayerClass_create(const char *name) {
  return ZynCNNLayerClass_new(ZynCNNLayerClass_getRegistry(), name);
}

ZynCNNLayerClass *ZynCNNLayerClass_find(const char *name) {
  return findClass(ZynCNNLayerClass_getRegistry(), name);
}

// Differs from ZynCNNLayerClass_find in logging a miss, so it suits names that are expected to
// exist.
ZynCNNLayerClass *ZynCNNLayerClass_lookup(const char *name) {
  ZynCNNLayerClass *cls = ZynCNNLayerClass_find(name);
  if (!cls) ZynLog_print(ZYN_LOG_ERROR, kTagConvnet, "invalid layer class '%s'", name ? name : "");
  return cls;
}

const char *ZynCNNLayerClass_getName(const ZynCNNLayerClass *cls) {
  return cls ? cls->name : nullptr;
}

ZynCNNLayerClass *ZynCNNLayerClass_first(ZynCNNLayerRegistry *registry) {
  if (!registry) return nullptr;
  std::lock_guard<std::mutex> hold(registry->lock);
  ZynHashmapEntry *e = ZynHashmap_first(registry->classes);
  return e ? static_cast<ZynCNNLayerClass *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
}

// Keeps no cursor: the class is found again by name and the entry after it is returned. The lock
// is taken anew on each call, so a class registered between two calls may turn up in the walk. A
// class of another registry ends it.
ZynCNNLayerClass *ZynCNNLayerClass_next(ZynCNNLayerRegistry *registry, ZynCNNLayerClass *cls) {
  if (!registry || !cls || cls->registry != registry) return nullptr;
  std::lock_guard<std::mutex> hold(registry->lock);
  ZynHashmapEntry *e = ZynHashmap_find(registry->classes, cls->name, -1);
  e = e ? ZynHashmap_next(registry->classes, e) : nullptr;
  return e ? static_cast<ZynCNNLayerClass *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
}

// Makes a setter and a getter for one hook. The setter returns the class it was given, null
// included, so calls can be chained. No lock is taken, so hooks should be set before other threads
// make layers of the class.
#define ZYNMIND_SLOT(Name, Type, field)                                          \
  ZynCNNLayerClass *ZynCNNLayerClass_set##Name(ZynCNNLayerClass *cls, Type fn) { \
    if (cls) cls->field = fn;                                                    \
    return cls;                                                                  \
  }                                                                              \
  Type ZynCNNLayerClass_get##Name(const ZynCNNLayerClass *cls) {                 \
    return cls ? cls->field : nullptr;                                           \
  }
// A slot may stay null: ZynCNNLayer_new and layerDestroy test create and destroy before calling
// them.
ZYNMIND_SLOT(Create, ZynCNNCreateFn, create)
ZYNMIND_SLOT(Destroy, ZynCNNDestroyFn, destroy)
ZYNMIND_SLOT(Prepare, ZynCNNPrepareFn, prepare)
ZYNMIND_SLOT(SaveParams, ZynCNNSaveParamsFn, saveParams)
ZYNMIND_SLOT(LoadParams, ZynCNNLoadParamsFn, loadParams)
ZYNMIND_SLOT(ForwardSet, ZynCNNForwardSetFn, forwardSet)
ZYNMIND_SLOT(ForwardOne, ZynCNNForwardOneFn, forwardOne)
#undef ZYNMIND_SLOT

// ---- Layers ----

ZYN_CLASS_DEFINE(ZynCNNLayer, "ZynCNNLayer", sizeof(ZynCNNLayer), layerInit, layerDestroy, nullptr)

ZynCNNLayer *ZynCNNLayer_new(const char *className) {
  ZynCNNLayerClass *cls = nullptr;
  // A null name makes a layer without a class, which matches no name in ZynCNNLayer_isClass. An
  // unknown name is logged and gives no layer.
  if (className) {
    cls = ZynCNNLayerClass_lookup(className);
    if (!cls) return nullptr;
  }
  auto *layer = static_cast<ZynCNNLayer *>(ZynCNNLayer_alloc());
  if (!layer) return nullptr;
  layer->cls = cls;
  // The class is already set when create runs, so releasing the layer after a failure calls the
  // class's destroy hook too. That hook must therefore cope with a layer that create left half
  // built.
  if (cls && cls->create && cls->create(layer) != 0) {
    ZynCNNLayer_release(layer);
    return nullptr;
  }
  return layer;
}

ZynCNNLayerClass *ZynCNNLayer_classOf(const ZynCNNLayer *layer) {
  return layer ? layer->cls : nullptr;
}

const char *ZynCNNLayer_className(const ZynCNNLayer *layer) {
  return layer && layer->cls ? layer->cls->name : nullptr;
}

int ZynCNNLayer_isClass(const ZynCNNLayer *layer, const char *name) {
  return layer && layer->cls && name && strcmp(layer->cls->name, name) == 0;
}

int ZynCNNLayer_setUserData(ZynCNNLayer *layer, void *data) {
  if (!layer) return -1;
  layer->user = data;
  return 0;
}

void *ZynCNNLayer_getUserData(const ZynCNNLayer *layer) { return layer ? layer->user : nullptr; }

void *ZynCNNLayer_getPrivate(const ZynCNNLayer *layer) { return layer ? layer->priv : nullptr; }

int ZynCNNLayer_setPrivate(ZynCNNLayer *layer, void *block) {
  if (!layer) return -1;
  // The old block is freed unless the same pointer is set again; freeing it then would leave the
  // layer with a dead block.
  if (layer->priv != block) ZynMem_free(layer->priv);
  layer->priv = block;
  return 0;
}

ZynCNNAttribute *ZynCNNLayer_setAttribute(ZynCNNLayer *layer, const char *name,
                                          const ZynCNNValue *value) {
  if (!layer || !name || !value) return nullptr;
  if (value->kind < ZYN_CNN_ATTR_FLOAT || value->kind > ZYN_CNN_ATTR_MATRIX) return nullptr;
  // The map is made on the first set, so a layer without attributes carries none. The remove
  // callback must be in place before any entry is added, because it is what frees the records and
  // their matrices.
  if (!layer->attributes) {
    layer->attributes = ZynHashmap_new();
    if (!layer->attributes || ZynHashmap_setOrdered(layer->attributes) != 0 ||
        ZynHashmap_setRemoveCallback(layer->attributes, disposeAttribute, nullptr) != 0) {
      ZynHashmap_release(layer->attributes);
      layer->attributes = nullptr;
      return nullptr;
    }
  }
  ZynHashmapEntry *entry = ZynHashmap_insert(layer->attributes, name, -1, nullptr);
  if (!entry) return nullptr;
  auto *rec = static_cast<AttributeRecord *>(ZynHashmapEntry_getValue(entry, nullptr));
  if (!rec) {
    rec = static_cast<AttributeRecord *>(ZynMem_calloc(1, sizeof(AttributeRecord)));
    // The record pointer itself is stored, so a later set of the same name finds this record and
    // changes it in place, and the entry keeps its position in the map.
    if (!rec || ZynHashmapEntry_setValue(layer->attributes, entry, rec, 0) != 0) {
      ZynMem_free(rec);
      ZynHashmap_removeEntry(layer->attributes, entry);
      return nullptr;
    }
  }
  ZynCNNValue fresh = *value;
  // The new matrix is retained before the old one is released below, so setting the matrix an
  // attribute already holds cannot destroy it in between. If the retain fails, the whole attribute
  // is removed, an earlier value included.
  if (fresh.kind == ZYN_CNN_ATTR_MATRIX && !ZynMatrix_retain(fresh.value.m)) {
    ZynHashmap_removeEntry(layer->attributes, entry);
    return nullptr;
  }
  ZynCNNValue old = rec->value;
  rec->value = fresh;
  if (old.kind == ZYN_CNN_ATTR_MATRIX) ZynMatrix_release(old.value.m);
  return entry;
}

ZynCNNAttribute *ZynCNNLayer_setInt(ZynCNNLayer *layer, const char *name, int32_t value) {
  ZynCNNValue v{};
  v.kind = ZYN_CNN_ATTR_INT;
  v.value.i = value;
  return ZynCNNLayer_setAttribute(layer, name, &v);
}

ZynCNNAttribute *ZynCNNLayer_setFloat(ZynCNNLayer *layer, const char *name, float value) {
  ZynCNNValue v{};
  v.kind = ZYN_CNN_ATTR_FLOAT;
  v.value.f = value;
  return ZynCNNLayer_setAttribute(layer, name, &v);
}

// The layer takes its own reference, so the caller keeps and later releases its own.
ZynCNNAttribute *ZynCNNLayer_setMatrix(ZynCNNLayer *layer, const char *name, ZynMatrix *value) {
  ZynCNNValue v{};
  v.kind = ZYN_CNN_ATTR_MATRIX;
  v.value.m = value;
  return ZynCNNLayer_setAttribute(layer, name, &v);
}

// A result of 0 can mean a stored 0, a missing attribute or one of another kind;
// ZynCNNLayer_findAttribute with ZynCNNAttribute_getKind tells them apart.
int32_t ZynCNNLayer_getInt(const ZynCNNLayer *layer, const char *name) {
  const AttributeRecord *rec = attributeOf(layer, name, ZYN_CNN_ATTR_INT);
  return rec ? rec->value.value.i : 0;
}

float ZynCNNLayer_getFloat(const ZynCNNLayer *layer, const char *name) {
  const AttributeRecord *rec = attributeOf(layer, name, ZYN_CNN_ATTR_FLOAT);
  return rec ? rec->value.value.f : 0.0f;
}

// Gives a borrowed pointer: it lasts while the attribute holds this matrix, so a caller that keeps
// it longer must retain it.
ZynMatrix *ZynCNNLayer_getMatrix(const ZynCNNLayer *layer, const char *name) {
  const AttributeRecord *rec = attributeOf(layer, name, ZYN_CNN_ATTR_MATRIX);
  return rec ? rec->value.value.m : nullptr;
}

ZynCNNAttribute *ZynCNNLayer_findAttribute(const ZynCNNLayer *layer, const char *name) {
  return layer && name ? ZynHashmap_find(layer->attributes, name, -1) : nullptr;
}

ZynCNNAttribute *ZynCNNLayer_firstAttribute(const ZynCNNLayer *layer) {
  return layer ? ZynHashmap_first(layer->attributes) : nullptr;
}

ZynCNNAttribute *ZynCNNLayer_nextAttribute(const ZynCNNLayer *layer, ZynCNNAttribute *entry) {
  return layer && entry ? ZynHashmap_next(layer->attributes, entry) : nullptr;
}

const char *ZynCNNAttribute_getName(const ZynCNNAttribute *entry) {
  return entry ? ZynHashmapEntry_getKeyString(entry) : nullptr;
}

int32_t ZynCNNAttribute_getKind(const ZynCNNAttribute *entry) {
  const AttributeRecord *rec = recordOf(entry);
  return rec ? rec->value.kind : 0;
}

int32_t ZynCNNAttribute_getInt(const ZynCNNAttribute *entry) {
  const AttributeRecord *rec = recordOf(entry);
  return rec && rec->value.kind == ZYN_CNN_ATTR_INT ? rec->value.value.i : 0;
}

float ZynCNNAttribute_getFloat(const ZynCNNAttribute *entry) {
  const AttributeRecord *rec = recordOf(entry);
  return rec && rec->value.kind == ZYN_CNN_ATTR_FLOAT ? rec->value.value.f : 0.0f;
}

ZynMatrix *ZynCNNAttribute_getMatrix(const ZynCNNAttribute *entry) {
  const AttributeRecord *rec = recordOf(entry);
  return rec && rec->value.kind == ZYN_CNN_ATTR_MATRIX ? rec->value.value.m : nullptr;
}

// ---- Networks ----

ZYN_CLASS_DEFINE(ZynCNN, "ZynCNN", sizeof(ZynCNN), networkInit, networkDestroy, nullptr)

ZynCNN *ZynCNN_new(void) { return static_cast<ZynCNN *>(ZynCNN_alloc()); }

// Adds a node or, when the name is in use, replaces the layer of the node that has it; the edges
// are not touched. On success the node takes over the caller's reference to the layer, and on
// failure the caller still owns it. An empty name gets the first free "#L<n>".
ZynGraphNode *ZynCNN_addNode(ZynCNN *network, const char *name, ZynCNNLayer *layer) {
  if (!network) return nullptr;
  char automatic[32];
  if (!name || !*name) {
    if (!freeName(network, "#L", automatic, sizeof automatic)) return nullptr;
    name = automatic;
  }
  int32_t created = 0;
  ZynGraphNode *node = ZynGraph_addNode(network->graph, name, -1, &created);
  if (!node) return nullptr;
  if (node == network->root) return nullptr;  // the root holds no layer
  auto *old = static_cast<ZynCNNLayer *>(ZynGraphNode_getValue(node, nullptr));
  if (ZynGraph_setNodeValue(network->graph, node, layer, 0) != 0) {
    // Only a node made by this call is taken back; one that was there before stays.
    if (created) ZynGraph_removeNode(network->graph, node);
    return nullptr;
  }
  // Setting the same layer again must not release it, as the node still holds it.
  if (old != layer) ZynCNNLayer_release(old);
  return node;
}

ZynGraphNode *ZynCNN_uniqueNodeName(ZynCNN *network, const char *prefix) {
  if (!network) return nullptr;
  char name[256];
  if (!prefix) prefix = "#L";
  // A prefix of 200 characters, up to 10 digits and the terminator take 211 bytes, so the name
  // fits its buffer uncut. A cut name could match a different node.
  if (strlen(prefix) > 200) return nullptr;
  if (!freeName(network, prefix, name, sizeof name)) return nullptr;
  return ZynGraph_addNode(network->graph, name, -1, nullptr);
}

// The root is refused because network->root would be left dangling and the walks over the inputs
// start from it.
int ZynCNN_removeNode(ZynCNN *network, ZynGraphNode *node) {
  if (!isNodeOf(network, node) || node == network->root) return -1;
  return ZynGraph_removeNode(network->graph, node) == 0 ? 0 : -1;
}

int ZynCNN_connect(ZynCNN *network, ZynGraphNode *from, ZynGraphNode *to) {
  if (!isNodeOf(network, from) || !isNodeOf(network, to)) return -1;
  return ZynGraph_addEdge(network->graph, from, to) == 0 ? 0 : -1;
}

int ZynCNN_disconnect(ZynCNN *network, ZynGraphNode *from, ZynGraphNode *to) {
  if (!isNodeOf(network, from) || !isNodeOf(network, to)) return -1;
  return ZynGraph_removeEdge(network->graph, from, to) == 0 ? 0 : -1;
}

// Puts newNode between a node and all its predecessors: with a->n and b->n, inserting m gives
// a->m, b->m and m->n. The edges are moved first; if m->n were added before that, it would be
// moved as well. ZynCNN_insertAfter does the same for the successors.
int ZynCNN_insertBefore(ZynCNN *network, ZynGraphNode *node, ZynGraphNode *newNode) {
  if (!isNodeOf(network, node) || !isNodeOf(network, newNode) || node == newNode) return -1;
  if (moveEdges(network, node, newNode, true) != 0) return -1;
  return ZynCNN_connect(network, newNode, node);
}

int ZynCNN_insertAfter(ZynCNN *network, ZynGraphNode *node, ZynGraphNode *newNode) {
  if (!isNodeOf(network, node) || !isNodeOf(network, newNode) || node == newNode) return -1;
  if (moveEdges(network, node, newNode, false) != 0) return -1;
  return ZynCNN_connect(network, node, newNode);
}

ZynCNNLayer *ZynCNN_getNodeLayer(ZynCNN *network, ZynGraphNode *node) {
  if (!network || !node) return nullptr;
  return static_cast<ZynCNNLayer *>(ZynGraphNode_getValue(node, nullptr));
}

// Takes over the caller's reference on success, like ZynCNN_addNode. The old layer is released
// once the new one is stored, so after a failure the node still has its old layer.
int ZynCNN_setNodeLayer(ZynCNN *network, ZynGraphNode *node, ZynCNNLayer *layer) {
  if (!isNodeOf(network, node) || node == network->root) return -1;
  auto *old = static_cast<ZynCNNLayer *>(ZynGraphNode_getValue(node, nullptr));
  if (ZynGraph_setNodeValue(network->graph, node, layer, 0) != 0) return -1;
  if (old != layer) ZynCNNLayer_release(old);
  return 0;
}

const char *ZynCNN_getNodeName(ZynCNN *network, ZynGraphNode *node) {
  // Graph nodes are hashmap entries, and the entry's key is the node's name.
  return network && node ? ZynHashmapEntry_getKeyString(node) : nullptr;
}

ZynGraphNode *ZynCNN_findNode(ZynCNN *network, const char *name) {
  return network && name ? ZynGraph_findNode(network->graph, name, -1) : nullptr;
}

ZynGraphNode *ZynCNN_getRoot(ZynCNN *network) { return network ? network->root : nullptr; }

ZynGraphNode *ZynCNN_firstNode(ZynCNN *network) {
  return network ? ZynGraph_firstNode(network->graph) : nullptr;
}

ZynGraphNode *ZynCNN_nextNode(ZynCNN *network, ZynGraphNode *node) {
  return network && node ? ZynGraph_nextNode(network->graph, node) : nullptr;
}

ZynList *ZynCNN_getSuccessors(ZynCNN *network, ZynGraphNode *node) {
  return network ? ZynGraph_successors(network->graph, node) : nullptr;
}

ZynList *ZynCNN_getPredecessors(ZynCNN *network, ZynGraphNode *node) {
  return network ? ZynGraph_predecessors(network->graph, node) : nullptr;
}

ZynGraphNode *ZynCNN_getSuccessor(ZynCNN *network, ZynGraphNode *node, int32_t index) {
  if (index < 0) return nullptr;
  ZynList *list = ZynCNN_getSuccessors(network, node);
  return static_cast<ZynGraphNode *>(ZynListNode_object(ZynList_nodeAt(list, (uint64_t)index)));
}

ZynGraphNode *ZynCNN_getPredecessor(ZynCNN *network, ZynGraphNode *node, int32_t index) {
  if (index < 0) return nullptr;
  ZynList *list = ZynCNN_getPredecessors(network, node);
  return static_cast<ZynGraphNode *>(ZynListNode_object(ZynList_nodeAt(list, (uint64_t)index)));
}

int32_t ZynCNN_getSuccessorCount(ZynCNN *network, ZynGraphNode *node) {
  return (int32_t)ZynList_count(ZynCNN_getSuccessors(network, node));
}

int32_t ZynCNN_getPredecessorCount(ZynCNN *network, ZynGraphNode *node) {
  return (int32_t)ZynList_count(ZynCNN_getPredecessors(network, node));
}

int32_t ZynCNN_getLayerCount(ZynCNN *network) {
  // The root is a node without a layer and is not counted. A node added by ZynCNN_uniqueNodeName
  // counts even before it is given a layer.
  return network ? (int32_t)ZynGraph_nodeCount(network->graph) - 1 : 0;
}

ZynGraphNode *ZynCNN_nextOutputNode(ZynCNN *network, ZynGraphNode *after) {
  if (!network) return nullptr;
  ZynGraphNode *n = after ? ZynCNN_nextNode(network, after) : ZynCNN_firstNode(network);
  for (; n; n = ZynCNN_nextNode(network, n)) {
    // An output has something leading into it and nothing after it. The first test leaves out
    // unconnected nodes, and also the root of a network that is still empty.
    if (ZynCNN_getPredecessorCount(network, n) > 0 && ZynCNN_getSuccessorCount(network, n) == 0) {
      return n;
    }
  }
  return nullptr;
}

ZynGraphNode *ZynCNN_firstOutputNode(ZynCNN *network) {
  return ZynCNN_nextOutputNode(network, nullptr);
}

ZynGraphNode *ZynCNN_getOutputNode(ZynCNN *network) {
  ZynGraphNode *first = ZynCNN_firstOutputNode(network);
  // Gives a node only when there is exactly one output; with several, walk them with
  // ZynCNN_nextOutputNode.
  return first && !ZynCNN_nextOutputNode(network, first) ? first : nullptr;
}

ZynGraphNode *ZynCNN_getInputNode(ZynCNN *network) { return layerNodeOf(network); }

int32_t ZynCNN_getInputWidth(ZynCNN *network) {
  return ZynCNNLayer_getInt(ZynCNN_getNodeLayer(network, layerNodeOf(network)), "width");
}

int32_t ZynCNN_getInputHeight(ZynCNN *network) {
  return ZynCNNLayer_getInt(ZynCNN_getNodeLayer(network, layerNodeOf(network)), "height");
}

int32_t ZynCNN_getInputChannels(ZynCNN *network) {
  return ZynCNNLayer_getInt(ZynCNN_getNodeLayer(network, layerNodeOf(network)), "channels");
}

// Sets the factor on each "data" layer directly after the root, so unlike the input getters it
// also serves networks with several inputs. Finding none is not an error.
int ZynCNN_setInputScale(ZynCNN *network, float factor) {
  if (!network) return -1;
  ZynList *list = ZynCNN_getSuccessors(network, network->root);
  for (ZynListNode *l = ZynList_first(list); l; l = ZynList_next(list, l)) {
    ZynCNNLayer *layer =
        ZynCNN_getNodeLayer(network, static_cast<ZynGraphNode *>(ZynListNode_object(l)));
    if (ZynCNNLayer_isClass(layer, "data") && !ZynCNNLayer_setFloat(layer, "scale", factor)) {
      return -1;
    }
  }
  return 0;
}

int ZynCNN_setLabel(ZynCNN *network, int32_t index, const char *text) {
  if (!network) return -1;
  if (!text) {
    // Removing a label keeps the map, so ZynCNN_hasLabels still gives 1 after the last label is
    // gone.
    if (network->labels) ZynHashmap_removeInt(network->labels, index);
    return 0;
  }
  if (!network->labels) {
    network->labels = ZynHashmap_new();
    if (!network->labels) return -1;
  }
  // The terminator is counted, so "cat" is stored with length 4 and ZynCNN_getLabel can return the
  // value as a C string.
  size_t length = strlen(text) + 1;
  if (length > INT32_MAX) return -1;
  ZynHashmapEntry *entry = ZynHashmap_insertInt(network->labels, index, nullptr);
  if (!entry) return -1;
  if (ZynHashmapEntry_setValue(network->labels, entry, text, (int32_t)length) != 0) {
    ZynHashmap_removeEntry(network->labels, entry);
    return -1;
  }
  return 0;
}

const char *ZynCNN_getLabel(ZynCNN *network, int32_t index) {
  if (!network || !network->labels) return nullptr;
  ZynHashmapEntry *entry = ZynHashmap_findInt(network->labels, index);
  return entry ? static_cast<const char *>(ZynHashmapEntry_getValue(entry, nullptr)) : nullptr;
}

int ZynCNN_hasLabels(ZynCNN *network) { return network && network->labels ? 1 : 0; }

// Gives each line the next index, starting at firstIndex, and returns how many labels were stored,
// not how many lines were read. Empty lines count: they use up an index and store an empty label,
// so the later lines keep their class numbers.
int32_t ZynCNN_loadLabels(ZynCNN *network, ZynStream *stream, int32_t firstIndex) {
  if (!network || !stream || !ZynStream_isReadable(stream)) return 0;
  ZynBuffer *line = ZynBuffer_new();
  if (!line) return 0;
  int32_t stored = 0;
  int64_t lineNumber = 0;
  int64_t length = 0;
  const char *piece;
  while ((piece = static_cast<const char *>(ZynStream_readLine(stream, 256, &length))) &&
         length > 0) {
    char last = piece[length - 1];
    // A piece without a line break at its end is part of a longer line, so it is collected in the
    // buffer until the break arrives.
    if (last != '\r' && last != '\n') {
      ZynBuffer_append(line, piece, (uint64_t)length);
      continue;
    }
    ZynBuffer_append(line, piece, (uint64_t)length - 1);
    ZynStream_completeLineBreak(stream);
    // Added in 64 bits, so a large firstIndex cannot overflow. Lines outside the index range are
    // passed over but still counted: with firstIndex -1 the first line is skipped and the second
    // becomes label 0.
    int64_t index = int64_t(firstIndex) + lineNumber;
    const char *text = ZynBuffer_getData(line, nullptr);
    if (index >= 0 && index <= INT32_MAX &&
        ZynCNN_setLabel(network, (int32_t)index, text ? text : "") == 0) {
      ++stored;
    }
    ++lineNumber;
    ZynBuffer_clear(line);
  }
  ZynBuffer_release(line);
  return stored;
}

// ---- Flows ----

ZYN_CLASS_DEFINE(ZynCNNFlow, "ZynCNNFlow", sizeof(ZynCNNFlow), flowInit, flowDestroy, nullptr)

ZynCNNFlow *ZynCNNFlow_new(ZynCNN *network) {
  if (!network) return nullptr;
  auto *flow = static_cast<ZynCNNFlow *>(ZynCNNFlow_alloc());
  if (!flow) return nullptr;
  // The iterator works on the network's graph, so the flow holds a reference for as long as it
  // exists.
  flow->network = ZynCNN_retain(network);
  flow->iterator = ZynGraphIterator_new(network->graph);
  if (!flow->iterator) {
    ZynCNNFlow_release(flow);
    return nullptr;
  }
  return flow;
}

ZynGraphNode *ZynCNNFlow_next(ZynCNNFlow *flow, ZynGraphNode *node) {
  if (!flow) return nullptr;
  ZynGraphNode *next = ZynGraphIterator_next(flow->iterator, node);
  // A null node asks for the first step. Once one start node has been handed out, others still
  // ready mean the graph has more than one root; with 2 left, the message reports 3. Later steps
  // skip this test, since parallel branches can rightly have several nodes ready.
  if (!node && next) {
    uint64_t remaining = ZynGraphIterator_readyCount(flow->iterator);
    if (remaining > 0) {
      ZynLog_print(ZYN_LOG_ERROR, kTagConvnet, "graph has %lu roots, expected 1",
                   (unsigned long)(remaining + 1));
      return nullptr;
    }
  }
  return next;
}

// Returns the flow itself, so the call can be chained; null means that the walk could not be
// restarted.
ZynCNNFlow *ZynCNNFlow_reset(ZynCNNFlow *flow) {
  if (!flow || !ZynGraphIterator_reset(flow->iterator)) return nullptr;
  return flow;
}

}  // extern "C"
