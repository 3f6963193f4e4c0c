/* The network model of the neural-network library: layer classes and their process-wide registry,
   layers with class-private parameters and named attributes, networks as directed graphs of named
   nodes (one layer per node, below a root node "[root]"), class labels, and the topological walk
   the runtime runs. */
#ifndef ZYNMIND_NETWORK_H
#define ZYNMIND_NETWORK_H

#include "zynsal/base.h"
#include "zynsal/graph.h"
#include "zynsal/list.h"
#include "zynsal/object.h"
#include "zynsal/stream.h"
#include "zyntensor/matrix.h"

ZYN_BEGIN_DECLS

typedef struct ZynCNN ZynCNN;
typedef struct ZynCNNLayer ZynCNNLayer;
typedef struct ZynCNNFlow ZynCNNFlow;
typedef struct ZynCNNRuntime ZynCNNRuntime;
typedef struct ZynCNNLayerClass ZynCNNLayerClass;
typedef struct ZynCNNLayerRegistry ZynCNNLayerRegistry;
typedef struct ZynRiffReader ZynRiffReader;
typedef struct ZynRiffWriter ZynRiffWriter;
/* A node of a network is an entry of its graph; an attribute an entry of a layer's map. */
typedef ZynHashmapEntry ZynCNNAttribute;

/* ---- Layer class slots ---- */

/* Non-zero refuses the new layer. */
typedef int (*ZynCNNCreateFn)(ZynCNNLayer *layer);
/* Releases what the class put into the layer's private data. */
typedef void (*ZynCNNDestroyFn)(ZynCNNLayer *layer);
/* Once per runtime preparation; non-zero is a failure. */
typedef int (*ZynCNNPrepareFn)(ZynCNNRuntime *runtime, ZynGraphNode *node, ZynCNNLayer *layer);
/* The class's parameter block of a CNWB layer chunk; 0, or negative on failure. */
typedef int (*ZynCNNSaveParamsFn)(ZynRiffWriter *writer, ZynCNNLayer *layer);
typedef int (*ZynCNNLoadParamsFn)(ZynRiffReader *reader, ZynCNNLayer *layer);
/* A new output set (or null) for the input set (null when the node has no input). */
typedef ZynMatrixSet *(*ZynCNNForwardSetFn)(ZynCNNRuntime *runtime, ZynCNNLayer *layer,
                                            ZynMatrixSet *input);
/* A new output matrix (or null) for one input matrix. */
typedef ZynMatrix *(*ZynCNNForwardOneFn)(ZynCNNRuntime *runtime, ZynCNNLayer *layer,
                                         ZynMatrix *input);

/* ---- Layer classes: plain records owned by their registry ---- */

/* The process-wide registry with the built-in classes, made on the first call. */
ZynCNNLayerRegistry *ZynCNNLayerClass_getRegistry(void);
/* A new class with empty slots registered under name; null when the name is taken or an argument
   is null or empty. */
ZynCNNLayerClass *ZynCNNLayerClass_new(ZynCNNLayerRegistry *registry, const char *name);
/* ZynCNNLayerClass_new on the process-wide registry. */
ZynCNNLayerClass *ZynCNNLayerClass_create(const char *name);
/* The class of that name in the process-wide registry; an unknown name is logged, null. */
ZynCNNLayerClass *ZynCNNLayerClass_lookup(const char *name);
/* The class of that name, or null without a message. */
ZynCNNLayerClass *ZynCNNLayerClass_find(const char *name);
const char *ZynCNNLayerClass_getName(const ZynCNNLayerClass *cls);
/* Iteration in the registry's hash order; next is null at the end or for a class of another
   registry. */
ZynCNNLayerClass *ZynCNNLayerClass_first(ZynCNNLayerRegistry *registry);
ZynCNNLayerClass *ZynCNNLayerClass_next(ZynCNNLayerRegistry *registry, ZynCNNLayerClass *cls);

/* Slot setters return the class (null for a null class). */
ZynCNNLayerClass *ZynCNNLayerClass_setCreate(ZynCNNLayerClass *cls, ZynCNNCreateFn fn);
ZynCNNLayerClass *ZynCNNLayerClass_setDestroy(ZynCNNLayerClass *cls, ZynCNNDestroyFn fn);
ZynCNNLayerClass *ZynCNNLayerClass_setPrepare(ZynCNNLayerClass *cls, ZynCNNPrepareFn fn);
ZynCNNLayerClass *ZynCNNLayerClass_setSaveParams(ZynCNNLayerClass *cls, ZynCNNSaveParamsFn fn);
ZynCNNLayerClass *ZynCNNLayerClass_setLoadParams(ZynCNNLayerClass *cls, ZynCNNLoadParamsFn fn);
ZynCNNLayerClass *ZynCNNLayerClass_setForwardSet(ZynCNNLayerClass *cls, ZynCNNForwardSetFn fn);
ZynCNNLayerClass *ZynCNNLayerClass_setForwardOne(ZynCNNLayerClass *cls, ZynCNNForwardOneFn fn);
ZynCNNCreateFn ZynCNNLayerClass_getCreate(const ZynCNNLayerClass *cls);
ZynCNNDestroyFn ZynCNNLayerClass_getDestroy(const ZynCNNLayerClass *cls);
ZynCNNPrepareFn ZynCNNLayerClass_getPrepare(const ZynCNNLayerClass *cls);
ZynCNNSaveParamsFn ZynCNNLayerClass_getSaveParams(const ZynCNNLayerClass *cls);
ZynCNNLoadParamsFn ZynCNNLayerClass_getLoadParams(const ZynCNNLayerClass *cls);
ZynCNNForwardSetFn ZynCNNLayerClass_getForwardSet(const ZynCNNLayerClass *cls);
ZynCNNForwardOneFn ZynCNNLayerClass_getForwardOne(const ZynCNNLayerClass *cls);

/* ---- Layers (class "ZynCNNLayer") ---- */

/* Attribute kinds. */
#define ZYN_CNN_ATTR_FLOAT 1
#define ZYN_CNN_ATTR_INT 2
#define ZYN_CNN_ATTR_MATRIX 3

/* An attribute value as the caller hands it over; a matrix is retained by the layer. */
typedef struct ZynCNNValue {
  int32_t kind;
  union {
    float f;
    int32_t i;
    ZynMatrix *m;
  } value;
} ZynCNNValue;

ZYN_CLASS_DECLARE(ZynCNNLayer)
/* A new layer of the named class (null name: a layer without class, which passes its inputs
   through); null for an unknown name or when the class's create slot refuses. */
ZynCNNLayer *ZynCNNLayer_new(const char *className);
ZynCNNLayerClass *ZynCNNLayer_classOf(const ZynCNNLayer *layer);
/* The class's name; null without class. */
const char *ZynCNNLayer_className(const ZynCNNLayer *layer);
int ZynCNNLayer_isClass(const ZynCNNLayer *layer, const char *name);
int ZynCNNLayer_setUserData(ZynCNNLayer *layer, void *data);
void *ZynCNNLayer_getUserData(const ZynCNNLayer *layer);
/* The class-private block (a ZynMem block the layer owns). Setting frees the previous block;
   0, or -1 for a null layer. */
void *ZynCNNLayer_getPrivate(const ZynCNNLayer *layer);
int ZynCNNLayer_setPrivate(ZynCNNLayer *layer, void *block);

/* Stores or replaces the attribute; the entry, or null (the entry then removed) when the value
   cannot be stored. */
ZynCNNAttribute *ZynCNNLayer_setAttribute(ZynCNNLayer *layer, const char *name,
                                          const ZynCNNValue *value);
ZynCNNAttribute *ZynCNNLayer_setInt(ZynCNNLayer *layer, const char *name, int32_t value);
ZynCNNAttribute *ZynCNNLayer_setFloat(ZynCNNLayer *layer, const char *name, float value);
ZynCNNAttribute *ZynCNNLayer_setMatrix(ZynCNNLayer *layer, const char *name, ZynMatrix *value);
/* 0 when missing or of another kind. */
int32_t ZynCNNLayer_getInt(const ZynCNNLayer *layer, const char *name);
float ZynCNNLayer_getFloat(const ZynCNNLayer *layer, const char *name);
/* Borrowed; null when missing or of another kind. */
ZynMatrix *ZynCNNLayer_getMatrix(const ZynCNNLayer *layer, const char *name);
ZynCNNAttribute *ZynCNNLayer_findAttribute(const ZynCNNLayer *layer, const char *name);
/* Insertion order. */
ZynCNNAttribute *ZynCNNLayer_firstAttribute(const ZynCNNLayer *layer);
ZynCNNAttribute *ZynCNNLayer_nextAttribute(const ZynCNNLayer *layer, ZynCNNAttribute *entry);
const char *ZynCNNAttribute_getName(const ZynCNNAttribute *entry);
int32_t ZynCNNAttribute_getKind(const ZynCNNAttribute *entry);
int32_t ZynCNNAttribute_getInt(const ZynCNNAttribute *entry);
float ZynCNNAttribute_getFloat(const ZynCNNAttribute *entry);
ZynMatrix *ZynCNNAttribute_getMatrix(const ZynCNNAttribute *entry);

/* ---- Networks (class "ZynCNN") ---- */

ZYN_CLASS_DECLARE(ZynCNN)
/* A network holding only its root node "[root]". */
ZynCNN *ZynCNN_new(void);

/* Finds or creates the node of a non-empty name and gives it the layer (a layer it held is
   released); an empty or null name creates "#L<n>" with the first free n. The network takes the
   caller's reference to the layer; on failure (null) the caller keeps it. */
ZynGraphNode *ZynCNN_addNode(ZynCNN *network, const char *name, ZynCNNLayer *layer);
/* A new node without layer named prefix (default "#L") and the first free number. */
ZynGraphNode *ZynCNN_uniqueNodeName(ZynCNN *network, const char *prefix);
/* Removes the node with its edges and releases its layer; the root cannot go. 0 or -1. */
int ZynCNN_removeNode(ZynCNN *network, ZynGraphNode *node);
int ZynCNN_connect(ZynCNN *network, ZynGraphNode *from, ZynGraphNode *to);
int ZynCNN_disconnect(ZynCNN *network, ZynGraphNode *from, ZynGraphNode *to);
/* Puts newNode between node and its predecessors (insertBefore) or successors (insertAfter). */
int ZynCNN_insertBefore(ZynCNN *network, ZynGraphNode *node, ZynGraphNode *newNode);
int ZynCNN_insertAfter(ZynCNN *network, ZynGraphNode *node, ZynGraphNode *newNode);
/* Borrowed layer; null for none. */
ZynCNNLayer *ZynCNN_getNodeLayer(ZynCNN *network, ZynGraphNode *node);
/* Takes the caller's reference to layer (may be null), releasing the old layer; 0 or -1. */
int ZynCNN_setNodeLayer(ZynCNN *network, ZynGraphNode *node, ZynCNNLayer *layer);
const char *ZynCNN_getNodeName(ZynCNN *network, ZynGraphNode *node);
ZynGraphNode *ZynCNN_findNode(ZynCNN *network, const char *name);
ZynGraphNode *ZynCNN_getRoot(ZynCNN *network);
ZynGraphNode *ZynCNN_firstNode(ZynCNN *network);
ZynGraphNode *ZynCNN_nextNode(ZynCNN *network, ZynGraphNode *node);
/* Lists of node pointers, borrowed (null before the node's first edge). */
ZynList *ZynCNN_getSuccessors(ZynCNN *network, ZynGraphNode *node);
ZynList *ZynCNN_getPredecessors(ZynCNN *network, ZynGraphNode *node);
ZynGraphNode *ZynCNN_getSuccessor(ZynCNN *network, ZynGraphNode *node, int32_t index);
ZynGraphNode *ZynCNN_getPredecessor(ZynCNN *network, ZynGraphNode *node, int32_t index);
int32_t ZynCNN_getSuccessorCount(ZynCNN *network, ZynGraphNode *node);
int32_t ZynCNN_getPredecessorCount(ZynCNN *network, ZynGraphNode *node);
/* Nodes other than the root. */
int32_t ZynCNN_getLayerCount(ZynCNN *network);
/* Output nodes: at least one predecessor and no successor, in graph order. */
ZynGraphNode *ZynCNN_nextOutputNode(ZynCNN *network, ZynGraphNode *after);
ZynGraphNode *ZynCNN_firstOutputNode(ZynCNN *network);
/* The output node when there is exactly one, else null. */
ZynGraphNode *ZynCNN_getOutputNode(ZynCNN *network);
/* The root's only successor when its layer is of class "data", else null. */
ZynGraphNode *ZynCNN_getInputNode(ZynCNN *network);
int32_t ZynCNN_getInputWidth(ZynCNN *network);
int32_t ZynCNN_getInputHeight(ZynCNN *network);
int32_t ZynCNN_getInputChannels(ZynCNN *network);
/* Sets "scale" on every data layer below the root; 0 or -1. */
int ZynCNN_setInputScale(ZynCNN *network, float factor);

/* Labels: a copy of the text under the index; null text removes it. 0 or -1. */
int ZynCNN_setLabel(ZynCNN *network, int32_t index, const char *text);
/* Borrowed; null when unset. */
const char *ZynCNN_getLabel(ZynCNN *network, int32_t index);
/* 1 once the network has had a label map. */
int ZynCNN_hasLabels(ZynCNN *network);
/* One label per text line from first index on (lines ending in CR, LF, CR LF or LF CR; an
   unterminated last line is not used; negative indices are skipped); the labels stored. */
int32_t ZynCNN_loadLabels(ZynCNN *network, ZynStream *stream, int32_t firstIndex);

/* ---- Flows (class "ZynCNNFlow"): topological walks over a network ---- */

ZYN_CLASS_DECLARE(ZynCNNFlow)
ZynCNNFlow *ZynCNNFlow_new(ZynCNN *network);
/* Marks node visited (null on the first call) and returns the next node in topological order;
   null at the end, or on the first call when the graph has several roots (logged). */
ZynGraphNode *ZynCNNFlow_next(ZynCNNFlow *flow, ZynGraphNode *node);
/* The flow restarted, or null. */
ZynCNNFlow *ZynCNNFlow_reset(ZynCNNFlow *flow);

ZYN_END_DECLS

#endif
