// ZynOptions: option names in an ordered tree, so an abbreviation finds its candidates as the run
// of names from its ceiling on that begin with it.
#include "zynsal/options.h"

#include <cstring>

// Keeps a set of option names and answers whether an abbreviation is exact, ambiguous or unknown.
// Names are added first. A match then returns the first candidate with a count, and the caller
// steps on from that node through the ordered tree to see the others. Nodes belong to the tree,
// which this object owns and releases.
struct ZynOptions {
  ZynRBTree *tree;
};

namespace {

void *optionsInit(void *object, int32_t) {
  auto *o = static_cast<ZynOptions *>(object);
  o->tree = ZynRBTree_new();
  return o->tree ? o : nullptr;
}

void optionsDestroy(void *object) {
  auto *o = static_cast<ZynOptions *>(object);
  ZynRBTree_release(o->tree);
  o->tree = nullptr;
}

bool beginsWith(const ZynRBTreeNode *node, const char *name, int32_t length) {
  uint64_t n = 0;
  const char *key = static_cast<const char *>(ZynRBTreeNode_key(node, &n));
  // Holds when the abbreviation is the beginning of the node's name, not the other way round.
  return ZynUtf8_startsWith(key, static_cast<int32_t>(n), name, length);
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynOptions, "ZynOptions", sizeof(ZynOptions), optionsInit, optionsDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynOptions)

ZynRBTreeNode *ZynOptions_add(ZynOptions *o, const char *name, int32_t length) {
  // An empty name is refused because the tree takes length 0 to mean that the pointer itself is
  // the key. A negative length means NUL-terminated text.
  if (!o || !name || length == 0 || (length < 0 && !name[0])) return nullptr;
  return ZynRBTree_add(o->tree, name, length, nullptr);
}

ZynRBTreeNode *ZynOptions_match(ZynOptions *o, const char *name, int32_t length, int32_t *count) {
  if (count) *count = 0;
  if (!o || !name) return nullptr;
  int32_t exact = 0;
  ZynRBTreeNode *ceiling = ZynRBTree_ceiling(o->tree, name, length, &exact);
  if (!ceiling) return nullptr;
  // An exact name wins over longer ones: with "list" and "listen" stored, "list" gives a count of
  // 1.
  if (exact) {
    if (count) *count = 1;
    return ceiling;
  }
  int32_t n = 0;
  // Names sharing a beginning are neighbours in the order, so the first mismatch ends the run.
  // With "color", "colour" and "column", "colo" starts at "color" and counts 2.
  for (ZynRBTreeNode *node = ceiling; node && beginsWith(node, name, length);
       node = ZynRBTree_next(o->tree, node)) {
    ++n;
  }
  if (!n) return nullptr;
  if (count) *count = n;
  return ceiling;
}

const char *ZynOptions_entryName(const ZynRBTreeNode *node, uint64_t *length) {
  return static_cast<const char *>(ZynRBTreeNode_key(node, length));
}

ZynRBTreeNode *ZynOptions_next(ZynOptions *o, ZynRBTreeNode *node) {
  if (!o) return nullptr;
  // A null node starts the walk at the first name.
  return node ? ZynRBTree_next(o->tree, node) : ZynRBTree_first(o->tree);
}

}  // extern "C"
