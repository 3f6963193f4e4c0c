// ZynRBTree and ZynOptions: balance under ordered inserts and removals, lookups around keys, the
// longest prefix, and option abbreviations.
#include "zynsal/rbtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers_support.h"
#include "zynsal/options.h"

namespace {
// Checks a red-black tree keyed by text or by integers, and the option table whose entries are
// nodes of the same kind. Tree tests hold the tree in a TreePtr, so it is released even when an
// ASSERT leaves the test early. verify climbs from the first node to the root and hands it to
// check, which recurses through the structure with its own EXPECTs. keyOf copies node keys into
// strings, so a walk from first through next can be compared with a sorted vector.
struct TreeDeleter {
  void operator()(ZynRBTree *t) const { ZynRBTree_release(t); }
};
using TreePtr = std::unique_ptr<ZynRBTree, TreeDeleter>;

// Checks the red-black rules below n and returns the black height; height gets the longest path.
int check(const ZynRBTreeNode *n, const ZynRBTreeNode *nil, int depth, int *height) {
  // The shared sentinel stands for a missing child and counts as one black node. A tree of one
  // node reaches it at depth 1, so height counts the nodes on the longest path.
  if (n == nil) {
    *height = std::max(*height, depth);
    return 1;
  }
  // Colour 1 is red and 0 is black; the sentinel must count as black too.
  if (n->colour == 1) {
    EXPECT_EQ(n->left->colour, 0);
    EXPECT_EQ(n->right->colour, 0);
  }
  if (n->left != nil) {
    EXPECT_EQ(n->left->parent, n);
  }
  if (n->right != nil) {
    EXPECT_EQ(n->right->parent, n);
  }
  int l = check(n->left, nil, depth + 1, height), r = check(n->right, nil, depth + 1, height);
  EXPECT_EQ(l, r);
  return l + (n->colour == 0);
}

// The tree's height after checking its invariants.
int verify(ZynRBTree *t) {
  ZynRBTreeNode *first = ZynRBTree_first(t);
  if (!first) return 0;
  // The smallest node has no left child, so its left pointer is the sentinel. The root is found by
  // climbing, as its parent is null rather than the sentinel.
  const ZynRBTreeNode *nil = first->left, *root = first;
  while (root->parent) root = root->parent;
  EXPECT_EQ(root->colour, 0);
  int height = 0;
  check(root, nil, 0, &height);
  return height;
}

std::string keyOf(const ZynRBTreeNode *n) {
  uint64_t len = 0;
  const char *k = static_cast<const char *>(ZynRBTreeNode_key(n, &len));
  return std::string(k, len);
}
}  // namespace

TEST(RBTree, OrderedInsertsStayLogarithmic) {
  TreePtr t(ZynRBTree_newIntKeyed());
  for (uint64_t i = 1; i <= 1000; ++i) {
    ASSERT_NE(ZynRBTree_addInt(t.get(), i, nullptr), nullptr);
    if (i % 97 == 0 || i == 1000) {
      // A red-black tree of n nodes is at most 2 * log2(n + 1) high: for 1000 nodes that is about
      // 19.9, so 19 levels at most.
      EXPECT_LE(verify(t.get()), 2 * std::log2(double(i) + 1)) << i;
    }
  }
  uint64_t expected = 1;
  for (ZynRBTreeNode *n = ZynRBTree_first(t.get()); n; n = ZynRBTree_next(t.get(), n)) {
    EXPECT_EQ(n->intKey, expected++);
  }
  EXPECT_EQ(expected, 1001u);
  int32_t created = -1;
  ZynRBTreeNode *n500 = ZynRBTree_findInt(t.get(), 500);
  EXPECT_EQ(ZynRBTree_addInt(t.get(), 500, &created), n500);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(ZynRBTree_count(t.get()), 1000u);
  EXPECT_EQ(ZynRBTree_previous(t.get(), n500)->intKey, 499u);
}

TEST(RBTree, RandomRemovalsKeepOrderAndBalance) {
  TreePtr t(ZynRBTree_new());
  std::vector<std::string> keys;
  // 7919 and 1000 share no factor, so the 600 keys are distinct: i = 1 gives k919, i = 2 gives
  // k838. A repeated key would make a later find fail once its node was removed.
  for (int i = 0; i < 600; ++i) keys.push_back("k" + std::to_string(i * 7919 % 1000));
  for (const auto &k : keys) ZynRBTree_add(t.get(), k.c_str(), -1, nullptr);
  std::mt19937 rng(5);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < 400; ++i) {
    ZynRBTreeNode *n = ZynRBTree_find(t.get(), keys[i].c_str(), -1);
    ASSERT_NE(n, nullptr) << keys[i];
    // A node with two children: its successor must still be a valid node afterwards.
    ZynRBTreeNode *succ = ZynRBTree_next(t.get(), n);
    EXPECT_EQ(ZynRBTree_remove(t.get(), n), 1);
    if (succ) {
      EXPECT_FALSE(keyOf(succ).empty());
    }
    if (i % 50 == 0) verify(t.get());
  }
  verify(t.get());
  std::vector<std::string> rest(keys.begin() + 400, keys.end());
  std::sort(rest.begin(), rest.end());
  std::vector<std::string> walked;
  for (ZynRBTreeNode *n = ZynRBTree_first(t.get()); n; n = ZynRBTree_next(t.get(), n)) {
    walked.push_back(keyOf(n));
  }
  EXPECT_EQ(walked, rest);
  EXPECT_EQ(ZynRBTree_remove(t.get(), nullptr), 0);
}

TEST(RBTree, RemovalDisposesThePayloadOnce) {
  void *thing = zyntest::newThing();
  TreePtr t(ZynRBTree_new());
  for (const char *k : {"m", "c", "t", "a", "e", "p", "x"}) ZynRBTree_add(t.get(), k, -1, nullptr);
  ZynRBTreeNode *m = ZynRBTree_find(t.get(), "m", -1);  // the root, two children
  ZynValue *holder = ZynValue_new();
  ZynValue_setObject(holder, thing);
  m->value = holder;  // the node owns its value from here on
  // One reference is the test's and one belongs to the holder, which goes with the node when it is
  // removed.
  EXPECT_EQ(ZynObject_refCount(thing), 2);
  ZynRBTree_remove(t.get(), m);
  EXPECT_EQ(ZynObject_refCount(thing), 1);
  EXPECT_EQ(ZynRBTree_find(t.get(), "m", -1), nullptr);
  EXPECT_NE(ZynRBTree_find(t.get(), "p", -1), nullptr);
  ZynObject_releaseAny(thing);
}

TEST(RBTree, FloorCeilingAndValues) {
  TreePtr t(ZynRBTree_new());
  for (const char *k : {"b", "d", "f"}) ZynRBTree_add(t.get(), k, -1, nullptr);
  int32_t exact = -1;
  struct Case {
    const char *key;
    const char *floor, *ceiling;
  } cases[] = {{"a", nullptr, "b"}, {"c", "b", "d"}, {"d", "d", "d"}, {"g", "f", nullptr}};
  for (const auto &c : cases) {
    ZynRBTreeNode *f = ZynRBTree_floor(t.get(), c.key, -1, &exact);
    ZynRBTreeNode *g = ZynRBTree_ceiling(t.get(), c.key, -1, nullptr);
    EXPECT_EQ(f ? keyOf(f) : "", c.floor ? c.floor : "") << c.key;
    EXPECT_EQ(g ? keyOf(g) : "", c.ceiling ? c.ceiling : "") << c.key;
  }
  ZynRBTreeNode *d = ZynRBTree_floor(t.get(), "d", -1, &exact);
  EXPECT_EQ(exact, 1);
  ASSERT_EQ(ZynRBTreeNode_setValue(t.get(), d, "value", -1), 0);
  uint64_t n = 0;
  EXPECT_STREQ(static_cast<const char *>(ZynRBTreeNode_value(d, &n)), "value");
  EXPECT_EQ(n, 5u);
  int32_t cmp = 0;
  ZynValue *key = ZynValue_new();
  ZynValue_setString(key, "e", -1, ZYN_VALUE_BORROW);
  // A record outside the tree serves as the search key, with just its key field set. Although e is
  // absent, lookup returns a node, and a non-zero cmp says that it is not a match.
  ZynRBTreeNode record{};
  record.key = key;
  ZynRBTreeNode *last = ZynRBTree_lookup(t.get(), &record, &cmp);
  ASSERT_NE(last, nullptr);
  EXPECT_NE(cmp, 0);
  ZynValue_release(key);
}

TEST(RBTree, LongestPrefix) {
  TreePtr t(ZynRBTree_new());
  for (const char *k : {"a", "ab", "abc", "b", "bcd"}) ZynRBTree_add(t.get(), k, -1, nullptr);
  struct Case {
    const char *key;
    const char *found;  // null: none
    int endOffset;
  } cases[] = {
      {"abcz", "abc", 3}, {"ab", "ab", 2}, {"abd", "ab", 2}, {"bcx", "b", 1}, {"0", nullptr, 0}};
  for (const auto &c : cases) {
    const char *end = nullptr;
    ZynRBTreeNode *n = ZynRBTree_findLongestPrefix(t.get(), c.key, -1, &end);
    if (!c.found) {
      EXPECT_EQ(n, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(n, nullptr) << c.key;
    EXPECT_EQ(keyOf(n), c.found);
    // end points into the caller's text just past the matched part. For bcx, bcd does not fit and
    // bc is no key, so b is found and end is one byte in.
    EXPECT_EQ(end, c.key + c.endOffset);
  }
}

TEST(Options, PrefixesResolve) {
  ZynOptions *o = ZynOptions_new();
  for (const char *name : {"-alpha", "-alphasize", "-accum"})
    ASSERT_NE(ZynOptions_add(o, name, -1), nullptr);
  EXPECT_EQ(ZynOptions_add(o, "", -1), nullptr);
  EXPECT_EQ(ZynOptions_add(o, "-x", 0), nullptr);
  struct Case {
    const char *name;
    const char *match;
    int32_t count;
  } cases[] = {{"-ac", "-accum", 1},         {"-al", "-alpha", 2}, {"-alpha", "-alpha", 1},
               {"-alphas", "-alphasize", 1}, {"-x", nullptr, 0},   {"-", "-accum", 3}};
  // A full name wins over longer names that begin with it, so -alpha counts 1 although -alphasize
  // fits as well. An ambiguous abbreviation gives the number of candidates and the first of them
  // in key order: -al gives 2 and -alpha.
  for (const auto &c : cases) {
    int32_t count = -1;
    ZynRBTreeNode *n = ZynOptions_match(o, c.name, -1, &count);
    EXPECT_EQ(count, c.count) << c.name;
    if (c.match) {
      ASSERT_NE(n, nullptr) << c.name;
      EXPECT_STREQ(ZynOptions_entryName(n, nullptr), c.match);
    } else {
      EXPECT_EQ(n, nullptr);
    }
  }
  std::vector<std::string> names;
  // Passing null starts the walk; the order is that of the names, so -accum comes first though it
  // was added last.
  for (ZynRBTreeNode *n = ZynOptions_next(o, nullptr); n; n = ZynOptions_next(o, n)) {
    names.push_back(ZynOptions_entryName(n, nullptr));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"-accum", "-alpha", "-alphasize"}));
  ZynOptions_release(o);
}
