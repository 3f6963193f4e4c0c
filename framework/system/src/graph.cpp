// ZynGraph over a hash map whose entries are the nodes; each node's edge record (two lists of node
// pointers, made on its first edge) hangs in the entry's user data. The iterator counts reported
// predecessors per node in a pointer-keyed map.
#include "zynsal/graph.h"

#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/queue.h"

struct ZynGraph {
  ZynHashmap *nodes;
  // Called from disposeNode when a node leaves the graph. Replacing a value through setNodeValue
  // does not reach it, since the graph hooks up the map's remove callback alone.
  ZynGraphValueFn valueCallback;
  void *callbackData;
};

// One topological walk. It holds a reference on the graph, so the nodes that its queue and map
// point at outlive a caller's own release of the graph.
struct ZynGraphIterator {
  ZynGraph *graph;
  uint64_t nodeCount;
  // Nodes handed out by next and not yet reported back as visited.
  uint64_t inWork;
  ZynQueue *ready;
  ZynHashmap *visits;
};

namespace {

struct Edges {
  ZynList *successors;
  ZynList *predecessors;
};

Edges *edgesOf(const ZynGraphNode *node) {
  return static_cast<Edges *>(ZynHashmapEntry_getUserData(node));
}

// The map's remove callback, run while the entry is still whole, so the value callback can read
// key and value. It frees this node's own lists and leaves the neighbours' lists alone; removeNode
// has to unhook those beforehand.
void disposeNode(ZynHashmapEntry *node, void *data) {
  auto *g = static_cast<ZynGraph *>(data);
  if (Edges *e = edgesOf(node)) {
    ZynList_release(e->successors);
    ZynList_release(e->predecessors);
    ZynMem_free(e);
    ZynHashmapEntry_setUserData(node, nullptr);
  }
  if (g->valueCallback) g->valueCallback(node, g->callbackData);
}

void *graphInit(void *object, int32_t) {
  auto *g = static_cast<ZynGraph *>(object);
  g->valueCallback = nullptr;
  g->callbackData = nullptr;
  g->nodes = ZynHashmap_new();
  if (!g->nodes) return nullptr;
  ZynHashmap_setRemoveCallback(g->nodes, disposeNode, g);
  return g;
}

void graphDestroy(void *object) {
  auto *g = static_cast<ZynGraph *>(object);
  // Clearing the map runs disposeNode, which reads the callback fields of g, so they must still be
  // set at this point.
  ZynHashmap_release(g->nodes);
  g->nodes = nullptr;
}

// The node's edge record with the wanted list made; null on failure.
Edges *edgesWith(ZynGraphNode *node, bool successors, bool *madeRecord, bool *madeList) {
  *madeRecord = *madeList = false;
  Edges *e = edgesOf(node);
  if (!e) {
    e = static_cast<Edges *>(ZynMem_calloc(1, sizeof(Edges)));
    if (!e) return nullptr;
    ZynHashmapEntry_setUserData(node, e);
    *madeRecord = true;
  }
  ZynList **slot = successors ? &e->successors : &e->predecessors;
  if (!*slot) {
    *slot = ZynList_new();
    // A record made above stays attached on this failure; madeRecord tells undoEdges to take it
    // off.
    if (!*slot) return nullptr;
    *madeList = true;
  }
  return e;
}

// Takes back what one edgesWith call made, going by its two flags, so lists that were there before
// keep their edges.
void undoEdges(ZynGraphNode *node, bool successors, bool madeRecord, bool madeList) {
  Edges *e = edgesOf(node);
  if (!e) return;
  if (madeList) {
    ZynList **slot = successors ? &e->successors : &e->predecessors;
    ZynList_release(*slot);
    *slot = nullptr;
  }
  if (madeRecord) {
    ZynList_release(e->successors);
    ZynList_release(e->predecessors);
    ZynMem_free(e);
    ZynHashmapEntry_setUserData(node, nullptr);
  }
}

void *iteratorInit(void *object, int32_t) {
  auto *it = static_cast<ZynGraphIterator *>(object);
  it->graph = nullptr;
  it->nodeCount = it->inWork = 0;
  it->ready = ZynQueue_new();
  it->visits = ZynHashmap_new();
  if (!it->ready || !it->visits) {
    ZynQueue_release(it->ready);
    ZynHashmap_release(it->visits);
    return nullptr;
  }
  return it;
}

void iteratorDestroy(void *object) {
  auto *it = static_cast<ZynGraphIterator *>(object);
  ZynQueue_release(it->ready);
  ZynHashmap_release(it->visits);
  ZynGraph_release(it->graph);
  it->ready = nullptr;
  it->visits = nullptr;
  it->graph = nullptr;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynGraph, "ZynGraph", sizeof(ZynGraph), graphInit, graphDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGraph)

uint64_t ZynGraph_nodeCount(const ZynGraph *g) { return g ? ZynHashmap_count(g->nodes) : 0; }
// Takes the node map's mutex. The graph calls here do not take it themselves, so callers sharing a
// graph hold it around them.
int ZynGraph_lock(ZynGraph *g) { return g ? ZynHashmap_lock(g->nodes) : -1; }
int ZynGraph_unlock(ZynGraph *g) { return g ? ZynHashmap_unlock(g->nodes) : -1; }

// An existing key gives back its node with created at 0. A negative length reads key as a C
// string, 0 makes the pointer itself the key, and a positive length counts bytes.
ZynGraphNode *ZynGraph_addNode(ZynGraph *g, const void *key, int32_t length, int32_t *created) {
  if (created) *created = 0;
  return g ? ZynHashmap_insert(g->nodes, key, length, created) : nullptr;
}

ZynGraphNode *ZynGraph_findNode(ZynGraph *g, const void *key, int32_t length) {
  return g ? ZynHashmap_find(g->nodes, key, length) : nullptr;
}

int ZynGraph_hasNode(ZynGraph *g, const void *key, int32_t length) {
  return ZynGraph_findNode(g, key, length) != nullptr;
}

const void *ZynGraphNode_getKey(const ZynGraphNode *node, uint64_t *length) {
  return ZynHashmapEntry_getKey(node, length);
}

void *ZynGraphNode_getValue(const ZynGraphNode *node, uint64_t *length) {
  return ZynHashmapEntry_getValue(node, length);
}

int ZynGraph_setNodeValue(ZynGraph *g, ZynGraphNode *node, const void *data, int32_t length) {
  return g ? ZynHashmapEntry_setValue(g->nodes, node, data, length) : -1;
}

int ZynGraph_setValueCallback(ZynGraph *g, ZynGraphValueFn callback, void *data) {
  if (!g) return -1;
  g->valueCallback = callback;
  g->callbackData = data;
  return 0;
}

// Makes the node if the key is absent. The value is kept as a bare pointer, not copied.
ZynHashmapEntry *ZynGraph_setInt(ZynGraph *g, int32_t key, void *value) {
  return g ? ZynHashmap_setInt(g->nodes, key, value) : nullptr;
}

void *ZynGraph_getInt(ZynGraph *g, int32_t key) {
  return g ? ZynHashmap_getInt(g->nodes, key) : nullptr;
}

ZynHashmapEntry *ZynGraph_set(ZynGraph *g, const char *key, void *value) {
  return g ? ZynHashmap_set(g->nodes, key, value) : nullptr;
}

void *ZynGraph_get(ZynGraph *g, const char *key) {
  return g ? ZynHashmap_get(g->nodes, key) : nullptr;
}

// Records the edge in from's successors and in to's predecessors, or in neither on failure.
// Repeats are not filtered: adding A to B twice gives B two predecessor entries, matched by two
// visits when the iterator is told A is done.
int ZynGraph_addEdge(ZynGraph *g, ZynGraphNode *from, ZynGraphNode *to) {
  if (!g) return -1;
  if (!from || !to) return 0;
  bool fromRecord, fromList, toRecord, toList;
  Edges *fe = edgesWith(from, true, &fromRecord, &fromList);
  if (!fe) {
    undoEdges(from, true, fromRecord, fromList);
    return -1;
  }
  Edges *te = edgesWith(to, false, &toRecord, &toList);
  if (!te) {
    undoEdges(to, false, toRecord, toList);
    undoEdges(from, true, fromRecord, fromList);
    return -1;
  }
  ZynListNode *s = ZynList_append(fe->successors, to);
  ZynListNode *p = s ? ZynList_append(te->predecessors, from) : nullptr;
  if (!p) {
    // Needed when the successor list is older than this call: the undo below then keeps it, and it
    // would hold an edge with no counterpart.
    if (s) ZynList_removeNode(fe->successors, s);
    // For a self edge both ends share one record. The first edgesWith call made it, so toRecord is
    // false and this step drops at most the predecessor list, leaving the record to the next line.
    undoEdges(to, false, toRecord, toList);
    undoEdges(from, true, fromRecord, fromList);
    return -1;
  }
  return 0;
}

// A missing edge still gives 0. The lists stay allocated when they run empty, so successors may
// return an empty list as well as null.
int ZynGraph_removeEdge(ZynGraph *g, ZynGraphNode *from, ZynGraphNode *to) {
  if (!g) return -1;
  if (!from || !to) return 0;
  if (Edges *fe = edgesOf(from)) ZynList_removeObject(fe->successors, to);
  if (Edges *te = edgesOf(to)) ZynList_removeObject(te->predecessors, from);
  return 0;
}

int ZynGraph_removeNode(ZynGraph *g, ZynGraphNode *node) {
  if (!g || !node) return -1;
  if (Edges *e = edgesOf(node)) {
    for (ZynListNode *n = ZynList_first(e->successors); n; n = ZynList_next(e->successors, n)) {
      auto *s = static_cast<ZynGraphNode *>(ZynListNode_object(n));
      // A self edge needs no unhooking, since disposeNode frees both of the node's own lists.
      if (s == node) continue;
      if (Edges *se = edgesOf(s)) ZynList_removeObject(se->predecessors, node);
    }
    for (ZynListNode *n = ZynList_first(e->predecessors); n; n = ZynList_next(e->predecessors, n)) {
      auto *p = static_cast<ZynGraphNode *>(ZynListNode_object(n));
      if (p == node) continue;
      if (Edges *pe = edgesOf(p)) ZynList_removeObject(pe->successors, node);
    }
  }
  // Runs disposeNode and then frees the entry, so node is invalid afterwards.
  return ZynHashmap_removeEntry(g->nodes, node);
}

void *ZynGraph_removeKey(ZynGraph *g, const void *key, int32_t length) {
  ZynGraphNode *node = ZynGraph_findNode(g, key, length);
  if (!node) return nullptr;
  // Read first, because removal frees the entry. A null result can mean a missing key or a stored
  // null.
  void *value = ZynHashmapEntry_getValue(node, nullptr);
  ZynGraph_removeNode(g, node);
  return value;
}

// Hands out the graph's own list, not a copy, so later edge changes show in it.
ZynList *ZynGraph_successors(ZynGraph *g, ZynGraphNode *node) {
  Edges *e = g && node ? edgesOf(node) : nullptr;
  return e ? e->successors : nullptr;
}

ZynList *ZynGraph_predecessors(ZynGraph *g, ZynGraphNode *node) {
  Edges *e = g && node ? edgesOf(node) : nullptr;
  return e ? e->predecessors : nullptr;
}

ZynGraphNode *ZynGraph_firstNode(ZynGraph *g) { return g ? ZynHashmap_first(g->nodes) : nullptr; }

ZynGraphNode *ZynGraph_nextNode(ZynGraph *g, ZynGraphNode *node) {
  return g ? ZynHashmap_next(g->nodes, node) : nullptr;
}

ZYN_CLASS_DEFINE(ZynGraphIterator, "ZynGraphIterator", sizeof(ZynGraphIterator), iteratorInit,
                 iteratorDestroy, nullptr)

ZynGraphIterator *ZynGraphIterator_new(ZynGraph *g) {
  if (!g || ZynGraph_nodeCount(g) == 0) return nullptr;
  auto *it = static_cast<ZynGraphIterator *>(ZynGraphIterator_alloc());
  if (!it) return nullptr;
  it->graph = ZynGraph_retain(g);
  it->nodeCount = ZynGraph_nodeCount(g);
  if (!ZynGraphIterator_reset(it)) {
    ZynGraphIterator_release(it);
    return nullptr;
  }
  return it;
}

ZynGraphIterator *ZynGraphIterator_reset(ZynGraphIterator *it) {
  if (!it || !it->graph) return nullptr;
  it->inWork = 0;
  for (ZynHashmapEntry *v = ZynHashmap_first(it->visits); v; v = ZynHashmap_next(it->visits, v)) {
    ZynHashmapEntry_setInt(it->visits, v, 0);
  }
  ZynQueue_clear(it->ready);
  ZynGraph *g = it->graph;
  for (ZynGraphNode *n = ZynGraph_firstNode(g); n; n = ZynGraph_nextNode(g, n)) {
    Edges *e = edgesOf(n);
    bool ready = true;
    if (e) {
      // addEdge makes a record on both ends, so nodes with edges get a counter here, and a node
      // without a record is ready at once.
      ZynHashmapEntry *v = ZynHashmap_insertPointer(it->visits, n, nullptr);
      if (!v) return nullptr;
      ZynHashmapEntry_setInt(it->visits, v, 0);
      ready = ZynList_isEmpty(e->predecessors);
    }
    if (ready && !ZynQueue_push(it->ready, n)) return nullptr;
  }
  return it;
}

// Reports visited as done, then hands out a ready node. A null visited takes another node without
// reporting one, so several can be in work together. A null result means nothing is ready now,
// which is not the end of the walk while nodes are still in work. Nodes on a cycle are not
// reached, as they wait on one another.
ZynGraphNode *ZynGraphIterator_next(ZynGraphIterator *it, ZynGraphNode *visited) {
  if (!it) return nullptr;
  if (visited) {
    if (it->inWork) --it->inWork;
    if (Edges *e = edgesOf(visited)) {
      for (ZynListNode *l = ZynList_first(e->successors); l; l = ZynList_next(e->successors, l)) {
        auto *s = static_cast<ZynGraphNode *>(ZynListNode_object(l));
        ZynHashmapEntry *v = ZynHashmap_findPointer(it->visits, s);
        // The node got its first edge after the last reset, so it has no counter.
        if (!v) continue;
        Edges *se = edgesOf(s);
        int64_t n = se ? static_cast<int64_t>(ZynList_count(se->predecessors)) : 0;
        int32_t c = ZynHashmapEntry_getInt(v, 0);
        if (c < 0) {
          ZynLog_print(6, "zynsal::graph", "inconsistent iterator state, missing visited node");
        } else if (c < n) {
          ZynHashmapEntry_setInt(it->visits, v, c + 1);
          // If D has predecessors B and C, n is 2: reporting B moves c from 0 to 1, and reporting
          // C makes it 2, which queues D.
          if (c + 1 == n) ZynQueue_push(it->ready, s);
        } else {
          // Reached, for instance, when the same node is reported twice.
          ZynLog_print(6, "zynsal::graph", "invalid graph structure, too many visits");
        }
      }
    }
  }
  auto *next = static_cast<ZynGraphNode *>(ZynQueue_pop(it->ready));
  if (next) ++it->inWork;
  return next;
}

uint64_t ZynGraphIterator_readyCount(ZynGraphIterator *it) {
  return it ? ZynQueue_count(it->ready) : 0;
}

}  // extern "C"
