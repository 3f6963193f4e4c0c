// The network model: registry, layers and attributes, graph operations, labels, flows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mind_support.h"

using namespace mindtest;
using zyntest::LogCapture;

namespace {

// Turns a null name into an empty string, since building a std::string from a null pointer is
// undefined. A missing node then shows up as a failed comparison.
std::string nameOf(ZynCNN *n, ZynGraphNode *node) {
  const char *s = ZynCNN_getNodeName(n, node);
  return s ? s : "";
}

// Keeps the successors in the order the network lists them; the tests compare whole vectors, so
// edge order counts.
std::vector<std::string> successorNames(ZynCNN *n, ZynGraphNode *node) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < ZynCNN_getSuccessorCount(n, node); ++i) {
    out.push_back(nameOf(n, ZynCNN_getSuccessor(n, node, i)));
  }
  return out;
}

TEST(Registry, HoldsTheBuiltInClassesAndRefusesDuplicates) {
  ZynCNNLayerRegistry *r = ZynCNNLayerClass_getRegistry();
  ASSERT_NE(r, nullptr);
  std::set<std::string> names;
  // The walk collects names into a set and only checks that the built-in ones are among them.
  // Other tests in the same process add classes too, so neither the order nor the total can be
  // relied on.
  for (ZynCNNLayerClass *c = ZynCNNLayerClass_first(r); c; c = ZynCNNLayerClass_next(r, c)) {
    names.insert(ZynCNNLayerClass_getName(c));
  }
  for (const char *n : {"data", "full_connect", "relu", "scale", "softmax", "flatten", "dropout"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  EXPECT_EQ(ZynCNNLayerClass_create("relu"), nullptr);
  EXPECT_EQ(ZynCNNLayerClass_create(""), nullptr);
  // The class is not removed again, so the name must be one that no other test creates: a name
  // already taken gives null, as with "relu" above.
  ZynCNNLayerClass *mine = ZynCNNLayerClass_create("network_test_class");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ZynCNNLayerClass_lookup("network_test_class"), mine);
  EXPECT_EQ(ZynCNNLayerClass_next(nullptr, mine), nullptr);

  LogCapture log;
  EXPECT_EQ(ZynCNNLayerClass_lookup("no such class"), nullptr);
  EXPECT_EQ(ZynCNNLayer_new("no such class"), nullptr);
  // The lookup and the attempt to make a layer each log the message once.
  EXPECT_EQ(log.count("invalid layer class 'no such class'"), 2);
}

// A create slot that returns nonzero makes ZynCNNLayer_new give up and return null.
int refuse(ZynCNNLayer *) { return 1; }
int gDestroyed = 0;
void countDestroy(ZynCNNLayer *) { ++gDestroyed; }

TEST(Layer, CreateSlotRefusalAndDestroyOrder) {
  ZynCNNLayerClass *c = ZynCNNLayerClass_create("network_test_refusing");
  ZynCNNLayerClass_setCreate(c, refuse);
  ZynCNNLayerClass_setDestroy(c, countDestroy);
  // The counter is global, so it is reset before the call that is measured.
  gDestroyed = 0;
  EXPECT_EQ(ZynCNNLayer_new("network_test_refusing"), nullptr);
  EXPECT_EQ(gDestroyed, 1);  // the refused layer is released like any other

  // A null class name is not an error, unlike an unknown one: it gives a layer without a class,
  // which matches no class name.
  ZynCNNLayer *plain = ZynCNNLayer_new(nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(ZynCNNLayer_classOf(plain), nullptr);
  EXPECT_EQ(ZynCNNLayer_className(plain), nullptr);
  EXPECT_FALSE(ZynCNNLayer_isClass(plain, "relu"));
  ZynCNNLayer_release(plain);
}

TEST(Layer, AttributesKeepKindOrderAndMatrixReferences) {
  ZynCNNLayer *l = ZynCNNLayer_new("relu");
  ZynCNNLayer_setFloat(l, "f", 2.5f);
  ZynCNNLayer_setInt(l, "i", 7);
  ZynMatrix *m = matrix(1, 2, 1, {1, 2});
  ZynCNNLayer_setMatrix(l, "m", m);
  // One reference belongs to the test and one to the layer.
  EXPECT_EQ(ZynObject_refCount(m), 2);

  // Reading does not convert between number kinds: the float 2.5 reads as int 0, not 2. A missing
  // name gives the same 0, so the getters alone cannot tell the two apart.
  EXPECT_EQ(ZynCNNLayer_getInt(l, "f"), 0);  // another kind reads as 0
  EXPECT_EQ(ZynCNNLayer_getFloat(l, "i"), 0.0f);
  EXPECT_EQ(ZynCNNLayer_getMatrix(l, "f"), nullptr);
  EXPECT_EQ(ZynCNNLayer_getFloat(l, "f"), 2.5f);
  EXPECT_EQ(ZynCNNLayer_getInt(l, "i"), 7);
  EXPECT_EQ(ZynCNNLayer_getMatrix(l, "m"), m);
  EXPECT_EQ(ZynCNNLayer_getInt(l, "missing"), 0);

  std::vector<std::string> order;
  for (ZynCNNAttribute *a = ZynCNNLayer_firstAttribute(l); a; a = ZynCNNLayer_nextAttribute(l, a)) {
    order.push_back(ZynCNNAttribute_getName(a));
  }
  // Attributes are walked in the order in which they were first set.
  EXPECT_EQ(order, (std::vector<std::string>{"f", "i", "m"}));

  // Replacing releases the old matrix; a matrix replaced by a number too.
  ZynMatrix *m2 = matrix(1, 1, 1, {3});
  ZynCNNLayer_setMatrix(l, "m", m2);
  // Back to 1 means that only the test's own reference to the first matrix is left.
  EXPECT_EQ(ZynObject_refCount(m), 1);
  ZynCNNLayer_setInt(l, "m", 1);
  EXPECT_EQ(ZynObject_refCount(m2), 1);
  ZynCNNAttribute *e = ZynCNNLayer_findAttribute(l, "m");
  // The entry has changed its kind from matrix to int under the same name.
  EXPECT_EQ(ZynCNNAttribute_getKind(e), ZYN_CNN_ATTR_INT);

  // A matrix that cannot be retained (not a matrix) removes the entry.
  ZynCNNValue bad{};
  bad.kind = ZYN_CNN_ATTR_MATRIX;
  // A layer pointer is passed off as a matrix, so retaining it as a matrix has to fail.
  bad.value.m = reinterpret_cast<ZynMatrix *>(l);
  // The failed call does not keep the earlier value: "m" held the int 1 and is now gone
  // altogether.
  EXPECT_EQ(ZynCNNLayer_setAttribute(l, "m", &bad), nullptr);
  EXPECT_EQ(ZynCNNLayer_findAttribute(l, "m"), nullptr);

  ZynCNNLayer_setMatrix(l, "last", m);
  ZynCNNLayer_release(l);
  // Releasing the layer also drops the reference held by its "last" attribute, leaving the test's
  // own.
  EXPECT_EQ(ZynObject_refCount(m), 1);
  ZynMatrix_release(m);
  ZynMatrix_release(m2);
}

TEST(Network, AutomaticNamesReplacementAndRemoval) {
  ZynCNN *n = ZynCNN_new();
  ASSERT_NE(ZynCNN_getRoot(n), nullptr);
  EXPECT_EQ(nameOf(n, ZynCNN_getRoot(n)), "[root]");
  EXPECT_EQ(ZynCNN_getLayerCount(n), 0);
  ZynCNN_addNode(n, "#L1", ZynCNNLayer_new("relu"));
  ZynCNN_addNode(n, "#L3", ZynCNNLayer_new("relu"));
  // Automatic names take the lowest free number. With #L1 and #L3 in use the next is #L2, and the
  // empty name after it gets #L4. Null and empty names are treated alike.
  EXPECT_EQ(nameOf(n, ZynCNN_addNode(n, nullptr, ZynCNNLayer_new("relu"))), "#L2");
  EXPECT_EQ(nameOf(n, ZynCNN_addNode(n, "", ZynCNNLayer_new("relu"))), "#L4");
  // This call does more than make up a name: it adds a node with that name and no layer, as the
  // check on #L5 below shows.
  EXPECT_EQ(nameOf(n, ZynCNN_uniqueNodeName(n, "x")), "x1");
  EXPECT_EQ(nameOf(n, ZynCNN_uniqueNodeName(n, nullptr)), "#L5");
  EXPECT_EQ(ZynCNN_getNodeLayer(n, ZynCNN_findNode(n, "#L5")), nullptr);

  // The same name replaces the layer and releases the old one.
  ZynCNNLayer *old = ZynCNNLayer_new("relu");
  // The extra reference lets the test watch the layer after handing it over. addNode takes over
  // the caller's reference rather than adding one, so the count stays at 2 and falls to 1 once "a"
  // gets another layer.
  ZynCNNLayer_retain(old);
  ZynGraphNode *a = ZynCNN_addNode(n, "a", old);
  EXPECT_EQ(ZynObject_refCount(old), 2);
  // The node itself survives the replacement, so pointers to it and its place in the graph stay
  // valid.
  EXPECT_EQ(ZynCNN_addNode(n, "a", ZynCNNLayer_new("scale")), a);
  EXPECT_EQ(ZynObject_refCount(old), 1);
  EXPECT_TRUE(ZynCNNLayer_isClass(ZynCNN_getNodeLayer(n, a), "scale"));
  ZynCNNLayer_release(old);

  // The root holds no layer and cannot go.
  ZynCNNLayer *l = ZynCNNLayer_new("relu");
  EXPECT_EQ(ZynCNN_addNode(n, "[root]", l), nullptr);
  // A refused addNode does not take over the layer, so the caller still has to release it.
  ZynCNNLayer_release(l);
  EXPECT_EQ(ZynCNN_removeNode(n, ZynCNN_getRoot(n)), -1);
  // The seven are #L1 to #L5, x1 and a. Nodes without a layer are counted, the root is not.
  EXPECT_EQ(ZynCNN_getLayerCount(n), 7);
  EXPECT_EQ(ZynCNN_removeNode(n, a), 0);
  EXPECT_EQ(ZynCNN_findNode(n, "a"), nullptr);
  EXPECT_EQ(ZynCNN_getLayerCount(n), 6);

  // Nodes of another network are refused.
  ZynCNN *other = ZynCNN_new();
  // The root belongs to "other" but #L1 to "n"; one foreign end is enough for a refusal.
  EXPECT_EQ(ZynCNN_connect(other, ZynCNN_getRoot(other), ZynCNN_findNode(n, "#L1")), -1);
  ZynCNN_release(other);
  ZynCNN_release(n);
}

TEST(Network, InsertBeforeAndAfterMoveEveryEdge) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *root = ZynCNN_getRoot(n);
  ZynGraphNode *a = ZynCNN_addNode(n, "a", ZynCNNLayer_new("relu"));
  ZynGraphNode *b = ZynCNN_addNode(n, "b", ZynCNNLayer_new("relu"));
  ZynGraphNode *c = ZynCNN_addNode(n, "c", ZynCNNLayer_new("relu"));
  ZynGraphNode *d = ZynCNN_addNode(n, "d", ZynCNNLayer_new("relu"));
  ZynCNN_connect(n, root, a);
  ZynCNN_connect(n, root, b);
  ZynCNN_connect(n, a, c);
  ZynCNN_connect(n, b, c);
  ZynGraphNode *x = ZynCNN_addNode(n, "x", ZynCNNLayer_new("relu"));
  // Both edges into c, from a and from b, now end at x, and x alone leads to c.
  ASSERT_EQ(ZynCNN_insertBefore(n, c, x), 0);
  EXPECT_EQ(successorNames(n, a), (std::vector<std::string>{"x"}));
  EXPECT_EQ(successorNames(n, b), (std::vector<std::string>{"x"}));
  EXPECT_EQ(successorNames(n, x), (std::vector<std::string>{"c"}));
  EXPECT_EQ(ZynCNN_getPredecessorCount(n, c), 1);

  ZynCNN_connect(n, c, d);
  ZynGraphNode *y = ZynCNN_addNode(n, "y", ZynCNNLayer_new("relu"));
  // The root's edges to a and b move to y in their old order, which leaves y as the root's only
  // successor.
  ASSERT_EQ(ZynCNN_insertAfter(n, root, y), 0);
  EXPECT_EQ(successorNames(n, root), (std::vector<std::string>{"y"}));
  EXPECT_EQ(successorNames(n, y), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ZynCNN_getPredecessor(n, a, 0), y);
  // A node cannot be inserted after itself.
  EXPECT_EQ(ZynCNN_insertAfter(n, y, y), -1);

  // Output nodes: predecessors and no successors.
  EXPECT_EQ(ZynCNN_getOutputNode(n), d);
  ZynGraphNode *e = ZynCNN_addNode(n, "e", ZynCNNLayer_new("relu"));
  EXPECT_EQ(ZynCNN_getOutputNode(n), d);  // e has no predecessor
  ZynCNN_connect(n, x, e);
  // With d and e both at the end there is no single output, so the result is null rather than the
  // first one found. Several outputs have to be walked with firstOutputNode and nextOutputNode.
  EXPECT_EQ(ZynCNN_getOutputNode(n), nullptr);
  std::set<std::string> outputs;
  for (ZynGraphNode *o = ZynCNN_firstOutputNode(n); o; o = ZynCNN_nextOutputNode(n, o)) {
    outputs.insert(nameOf(n, o));
  }
  EXPECT_EQ(outputs, (std::set<std::string>{"d", "e"}));
  ZynCNN_release(n);
}

TEST(Network, InputLayerAndScale) {
  ZynCNN *n = ZynCNN_new();
  // Height and width differ on purpose here, 224 rows by 200 columns, so mixing them up would show
  // in the checks below.
  ZynGraphNode *data = ZynCNN_addDataLayer(n, "in", 224, 200, 3);
  ZynCNN_connect(n, ZynCNN_getRoot(n), data);
  EXPECT_EQ(ZynCNN_getInputNode(n), data);
  EXPECT_EQ(ZynCNN_getInputWidth(n), 200);
  EXPECT_EQ(ZynCNN_getInputHeight(n), 224);
  EXPECT_EQ(ZynCNN_getInputChannels(n), 3);
  // The input scale is stored as the "scale" attribute of the data layer, where the layer's
  // forward reads it.
  EXPECT_EQ(ZynCNN_setInputScale(n, 255.0f), 0);
  EXPECT_EQ(ZynCNNLayer_getFloat(ZynCNN_getNodeLayer(n, data), "scale"), 255.0f);

  // A second successor of the root: no input layer.
  ZynGraphNode *other = ZynCNN_addDataLayer(n, "in2", 1, 1, 1);
  ZynCNN_connect(n, ZynCNN_getRoot(n), other);
  // The input layer counts only while it is the root's sole successor. Without it the three size
  // getters return 0 instead of failing.
  EXPECT_EQ(ZynCNN_getInputNode(n), nullptr);
  EXPECT_EQ(ZynCNN_getInputWidth(n), 0);
  EXPECT_EQ(ZynCNN_getInputHeight(n), 0);
  EXPECT_EQ(ZynCNN_getInputChannels(n), 0);

  // A single successor of another class is no input layer either.
  ZynCNN *m = ZynCNN_new();
  ZynCNN_connect(m, ZynCNN_getRoot(m), ZynCNN_addRelu(m, nullptr));
  EXPECT_EQ(ZynCNN_getInputNode(m), nullptr);
  ZynCNN_release(m);
  ZynCNN_release(n);
}

// One text with the index given to its first line, the number of labels the loader should report,
// and the labels to look up afterwards.
struct LabelCase {
  std::string text;
  int32_t first;
  int32_t stored;
  std::vector<std::pair<int32_t, std::string>> labels;
};

TEST(Network, LabelsFromLines) {
  // A line of 600 characters must come back whole, not cut or split.
  std::string longLine(600, 'x');
  // A line is stored when its break is read, so text after the last break is ignored: "three" is
  // lost and "no break" stores nothing. \r\n and \n\r count as one break, a lone \r as one too.
  // Lines given a negative index are skipped and not counted, so a start of -1 puts "keep" at 0.
  // Empty lines use up an index.
  std::vector<LabelCase> cases = {
      {"one\r\ntwo\nthree", 0, 2, {{0, "one"}, {1, "two"}}},
      {"a\n\rb\rc\n", 0, 3, {{0, "a"}, {1, "b"}, {2, "c"}}},
      {"skip\nkeep\nmore\n", -1, 2, {{0, "keep"}, {1, "more"}}},
      {longLine + "\nshort\n", 5, 2, {{5, longLine}, {6, "short"}}},
      {"\n\nend\n", 0, 3, {{0, ""}, {2, "end"}}},
      {"no break", 0, 0, {}},
  };
  for (const LabelCase &c : cases) {
    ZynCNN *n = ZynCNN_new();
    ZynStream *s = ZynStream_newMemory(c.text.data(), c.text.size());
    EXPECT_EQ(ZynCNN_loadLabels(n, s, c.first), c.stored) << c.text;
    for (auto &[index, label] : c.labels) {
      const char *got = ZynCNN_getLabel(n, index);
      ASSERT_NE(got, nullptr) << c.text << " " << index;
      EXPECT_EQ(std::string(got), label);
    }
    ZynStream_release(s);
    ZynCNN_release(n);
  }
  ZynCNN *n = ZynCNN_new();
  EXPECT_EQ(ZynCNN_setLabel(n, 3, "x"), 0);
  // Setting a null label succeeds and removes the entry, so the lookup returns null again.
  EXPECT_EQ(ZynCNN_setLabel(n, 3, nullptr), 0);
  EXPECT_EQ(ZynCNN_getLabel(n, 3), nullptr);
  ZynCNN_release(n);
}

TEST(Flow, WalksTopologicallyAndRefusesSeveralRoots) {
  ZynCNN *n = ZynCNN_new();
  ZynGraphNode *root = ZynCNN_getRoot(n);
  ZynGraphNode *a = ZynCNN_addRelu(n, "a");
  ZynGraphNode *b = ZynCNN_addRelu(n, "b");
  ZynGraphNode *c = ZynCNN_addRelu(n, "c");
  ZynCNN_connect(n, root, a);
  ZynCNN_connect(n, root, b);
  ZynCNN_connect(n, a, c);
  ZynCNN_connect(n, b, c);
  ZynCNNFlow *flow = ZynCNNFlow_new(n);
  std::vector<std::string> order;
  // A null node starts the walk, and passing the last node continues it; null marks the end.
  for (ZynGraphNode *x = ZynCNNFlow_next(flow, nullptr); x; x = ZynCNNFlow_next(flow, x)) {
    order.push_back(nameOf(n, x));
  }
  // The root is part of the walk, hence four nodes. Only the first and last are fixed, because a
  // and b do not depend on each other and may come in either order.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.front(), "[root]");
  EXPECT_EQ(order.back(), "c");
  ASSERT_EQ(ZynCNNFlow_reset(flow), flow);
  EXPECT_EQ(ZynCNNFlow_next(flow, nullptr), root);

  // A node without predecessors counts as a second root beside [root]. The reset follows the
  // change, so the walk starts again on the new graph and stops at once with null and a message.
  ZynCNN_addRelu(n, "lonely");
  ZynCNNFlow_reset(flow);
  LogCapture log;
  EXPECT_EQ(ZynCNNFlow_next(flow, nullptr), nullptr);
  EXPECT_EQ(log.count("graph has 2 roots, expected 1"), 1);
  // The flow is released before the network it walks.
  ZynCNNFlow_release(flow);
  ZynCNN_release(n);
}

TEST(Network, NullArgumentsAreNeutral) {
  EXPECT_EQ(ZynCNN_addNode(nullptr, "a", nullptr), nullptr);
  EXPECT_EQ(ZynCNN_connect(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZynCNN_getLayerCount(nullptr), 0);
  EXPECT_EQ(ZynCNN_getInputChannels(nullptr), 0);
  // Null arguments give the neutral value of each return type: null for pointers, 0 for sizes and
  // counts, and -1 for connect. Loading labels returns a count, so it gives 0 and not -1.
  EXPECT_EQ(ZynCNN_loadLabels(nullptr, nullptr, 0), 0);
  EXPECT_EQ(ZynCNNFlow_next(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZynCNNLayer_setAttribute(nullptr, "x", nullptr), nullptr);
  EXPECT_EQ(ZynCNNLayer_getMatrix(nullptr, "x"), nullptr);
}

}  // namespace
