/* A directed graph of keyed nodes with successor and predecessor lists, and a topological
   iterator (Kahn's algorithm) that lets several nodes be in work at once: a node's successors
   become ready only when the caller reports the node as visited. */
#ifndef ZYNSAL_GRAPH_H
#define ZYNSAL_GRAPH_H

#include "zynsal/base.h"
#include "zynsal/hashmap.h"
#include "zynsal/list.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynGraph ZynGraph;
typedef struct ZynGraphIterator ZynGraphIterator;
/* A node is the entry of the graph's node map. */
typedef ZynHashmapEntry ZynGraphNode;

/* Runs when a node is removed (also when the graph goes), after its edge lists are freed: the
   place to dispose of the node's value. */
typedef void (*ZynGraphValueFn)(ZynGraphNode *node, void *data);

ZYN_CLASS_DECLARE(ZynGraph)
ZYN_CLASS_DECLARE_NEW(ZynGraph)

uint64_t ZynGraph_nodeCount(const ZynGraph *graph);
/* The node map's mutex (the graph locks nothing itself). */
int ZynGraph_lock(ZynGraph *graph);
int ZynGraph_unlock(ZynGraph *graph);
/* Key forms as in the hash map (negative length: string; 0: pointer; n: bytes). The node, added
   without edges when new (created 1). */
ZynGraphNode *ZynGraph_addNode(ZynGraph *graph, const void *key, int32_t length, int32_t *created);
ZynGraphNode *ZynGraph_findNode(ZynGraph *graph, const void *key, int32_t length);
int ZynGraph_hasNode(ZynGraph *graph, const void *key, int32_t length);
const void *ZynGraphNode_getKey(const ZynGraphNode *node, uint64_t *length);
void *ZynGraphNode_getValue(const ZynGraphNode *node, uint64_t *length);
int ZynGraph_setNodeValue(ZynGraph *graph, ZynGraphNode *node, const void *data, int32_t length);
int ZynGraph_setValueCallback(ZynGraph *graph, ZynGraphValueFn callback, void *data);
ZynHashmapEntry *ZynGraph_setInt(ZynGraph *graph, int32_t key, void *value);
void *ZynGraph_getInt(ZynGraph *graph, int32_t key);
ZynHashmapEntry *ZynGraph_set(ZynGraph *graph, const char *key, void *value);
void *ZynGraph_get(ZynGraph *graph, const char *key);

/* Appends to to from's successors and from to to's predecessors (twice adds it twice); 0, also
   without effect when either node is null; -1 when a list cannot be made (nothing half-added). */
int ZynGraph_addEdge(ZynGraph *graph, ZynGraphNode *from, ZynGraphNode *to);
/* Removes every record of the edge; 0. */
int ZynGraph_removeEdge(ZynGraph *graph, ZynGraphNode *from, ZynGraphNode *to);
/* Removes every edge out of and into the node, then the node (value callback); 0 or -1. */
int ZynGraph_removeNode(ZynGraph *graph, ZynGraphNode *node);
/* Removes the key's node and returns its value pointer (null when absent). */
void *ZynGraph_removeKey(ZynGraph *graph, const void *key, int32_t length);
/* The node's lists of node pointers (borrowed), or null before its first edge. */
ZynList *ZynGraph_successors(ZynGraph *graph, ZynGraphNode *node);
ZynList *ZynGraph_predecessors(ZynGraph *graph, ZynGraphNode *node);
ZynGraphNode *ZynGraph_firstNode(ZynGraph *graph);
ZynGraphNode *ZynGraph_nextNode(ZynGraph *graph, ZynGraphNode *node);

ZYN_CLASS_DECLARE(ZynGraphIterator)
/* An iterator over graph, already reset; null for an empty graph or on failure. */
ZynGraphIterator *ZynGraphIterator_new(ZynGraph *graph);
/* Starts the walk again; the iterator, or null when it has no graph. */
ZynGraphIterator *ZynGraphIterator_reset(ZynGraphIterator *iterator);
/* Reports visited (may be null) as done, then hands out the next ready node (owned by the graph),
   or null when none is ready now. */
ZynGraphNode *ZynGraphIterator_next(ZynGraphIterator *iterator, ZynGraphNode *visited);
uint64_t ZynGraphIterator_readyCount(ZynGraphIterator *iterator);

ZYN_END_DECLS

#endif
