// ZynGraph and its topological iterator: the walk order with several nodes in work, repeated
// reports, node removal and value disposal.
#include "zynsal/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
// Builds small graphs by hand and compares what the graph and its iterator give back, mostly by
// node key. GraphPtr owns the graph for one test, while nodes and edge lists are borrowed from it.
// An iterator is created once the edges are in place, is told on each call which node was just
// finished, and is released by hand before its graph goes.
struct GraphDeleter {
  void operator()(ZynGraph *g) const { ZynGraph_release(g); }
};
using GraphPtr = std::unique_ptr<ZynGraph, GraphDeleter>;

// A null node becomes "-", so "nothing ready" can stand in a table of expected keys. The key is
// cut at its reported length, not at a terminator.
std::string name(const ZynGraphNode *n) {
  if (!n) return "-";
  uint64_t len = 0;
  const char *k = static_cast<const char *>(ZynGraphNode_getKey(n, &len));
  return std::string(k, len);
}

// Keeps list order and duplicates, so an edge added twice shows up as b, b. The cast is unchecked:
// pass only lists whose objects are graph nodes.
std::vector<std::string> names(ZynList *l) {
  std::vector<std::string> out;
  for (ZynListNode *n = ZynList_first(l); n; n = ZynList_next(l, n)) {
    out.push_back(name(static_cast<ZynGraphNode *>(ZynListNode_object(n))));
  }
  return out;
}

ZynGraphNode *node(ZynGraph *g, const char *k) { return ZynGraph_addNode(g, k, -1, nullptr); }
}  // namespace

TEST(Graph, IteratorHandsOutNodesAsTheirPredecessorsFinish) {
  GraphPtr g(ZynGraph_new());
  ZynGraphNode *a = node(g.get(), "a"), *b = node(g.get(), "b"), *c = node(g.get(), "c"),
               *d = node(g.get(), "d");
  ZynGraph_addEdge(g.get(), a, b);
  ZynGraph_addEdge(g.get(), a, c);
  ZynGraph_addEdge(g.get(), b, d);
  ZynGraph_addEdge(g.get(), c, d);
  ZynGraphIterator *it = ZynGraphIterator_new(g.get());
  ASSERT_NE(it, nullptr);
  struct Step {
    ZynGraphNode *visited;
    const char *handedOut;
  } steps[] = {{nullptr, "a"}, {a, "b"}, {nullptr, "c"}, {b, "-"}, {c, "d"}, {d, "-"}};
  // Reporting a makes both b and c ready; b is returned at once and the null report then collects
  // c without finishing anything. Reporting b returns nothing because d still waits for c.
  for (const auto &s : steps) {
    EXPECT_EQ(name(ZynGraphIterator_next(it, s.visited)), s.handedOut) << name(s.visited);
  }
  EXPECT_EQ(ZynGraphIterator_readyCount(it), 0u);
  // A reset starts the same walk again.
  ASSERT_EQ(ZynGraphIterator_reset(it), it);
  EXPECT_EQ(name(ZynGraphIterator_next(it, nullptr)), "a");
  ZynGraphIterator_release(it);
}

TEST(Graph, EdgelessNodesAreReadyFirstAndCyclesNever) {
  GraphPtr g(ZynGraph_new());
  ZynGraphNode *x = node(g.get(), "x"), *y = node(g.get(), "y"), *z = node(g.get(), "z");
  node(g.get(), "alone");
  ZynGraph_addEdge(g.get(), y, z);
  ZynGraph_addEdge(g.get(), z, y);
  (void)x;
  ZynGraphIterator *it = ZynGraphIterator_new(g.get());
  std::vector<std::string> got;
  // y and z wait for each other, so neither becomes ready and the walk ends after two of the four
  // nodes.
  for (ZynGraphNode *n = ZynGraphIterator_next(it, nullptr); n; n = ZynGraphIterator_next(it, n)) {
    got.push_back(name(n));
  }
  // Sorted because the order among nodes without edges is not what is being checked.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"alone", "x"}));
  ZynGraphIterator_release(it);

  GraphPtr empty(ZynGraph_new());
  EXPECT_EQ(ZynGraphIterator_new(empty.get()), nullptr);
}

TEST(Graph, ReportingANodeTwiceDoesNotRepeatItsSuccessor) {
  GraphPtr g(ZynGraph_new());
  ZynGraphNode *a = node(g.get(), "a"), *b = node(g.get(), "b");
  ZynGraph_addEdge(g.get(), a, b);
  ZynGraphIterator *it = ZynGraphIterator_new(g.get());
  EXPECT_EQ(ZynGraphIterator_next(it, nullptr), a);
  EXPECT_EQ(ZynGraphIterator_next(it, a), b);
  EXPECT_EQ(ZynGraphIterator_next(it, a), nullptr);  // logged as too many visits
  EXPECT_EQ(ZynGraphIterator_readyCount(it), 0u);
  ZynGraphIterator_release(it);
}

TEST(Graph, RemovingANodeTakesItsEdgesAndDisposesItsValue) {
  GraphPtr g(ZynGraph_new());
  std::vector<std::string> disposed;
  ZynGraph_setValueCallback(
      g.get(),
      [](ZynGraphNode *n, void *data) {
        // A null graph gives a null list even for a live node. The key is still readable on the
        // next line, so the callback runs before the node is freed.
        EXPECT_EQ(ZynGraph_successors(nullptr, n), nullptr);
        static_cast<std::vector<std::string> *>(data)->push_back(name(n));
      },
      &disposed);
  ZynGraphNode *a = node(g.get(), "a"), *b = node(g.get(), "b"), *c = node(g.get(), "c");
  ZynGraph_addEdge(g.get(), a, b);
  ZynGraph_addEdge(g.get(), b, c);
  ZynGraph_addEdge(g.get(), a, b);  // recorded twice
  ZynGraph_addEdge(g.get(), a, c);
  EXPECT_EQ(names(ZynGraph_successors(g.get(), a)), (std::vector<std::string>{"b", "b", "c"}));
  // Both a to b edges and the b to c edge go with b, leaving a to c as the only edge.
  ASSERT_EQ(ZynGraph_removeNode(g.get(), b), 0);
  EXPECT_EQ(names(ZynGraph_successors(g.get(), a)), (std::vector<std::string>{"c"}));
  EXPECT_EQ(names(ZynGraph_predecessors(g.get(), c)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(disposed, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(ZynGraph_hasNode(g.get(), "b", -1));
  ZynGraph_removeEdge(g.get(), a, c);
  EXPECT_TRUE(ZynList_isEmpty(ZynGraph_successors(g.get(), a)));

  int payload = 7;
  ZynGraph_setNodeValue(g.get(), c, &payload, 0);
  // The value goes back to the caller, yet the callback still runs for c, as the final list shows.
  // The second call finds no node and gives null.
  EXPECT_EQ(ZynGraph_removeKey(g.get(), "c", -1), &payload);
  EXPECT_EQ(ZynGraph_removeKey(g.get(), "c", -1), nullptr);
  EXPECT_EQ(ZynGraph_nodeCount(g.get()), 1u);
  EXPECT_EQ(ZynGraph_addEdge(g.get(), a, nullptr), 0);
  // Locals die in reverse order, so disposed would go before g. The explicit reset lets the
  // callback for a write to a vector that still exists.
  g.reset();
  EXPECT_EQ(disposed, (std::vector<std::string>{"b", "c", "a"}));
}
