// ZynRBTree: a red-black tree whose compare, make-node and dispose-node steps are callbacks, so one
// implementation serves value keys and integer keys. Each tree has its own sentinel (removal writes
// the sentinel's parent), and a value key's copy shares one block with its node.
#include "zynsal/rbtree.h"

#include <cstring>

#include "value_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {
using CompareFn = int32_t (*)(const ZynRBTreeNode *record, const ZynRBTreeNode *node, void *user);
using FoundFn = void (*)(ZynRBTreeNode *node, const ZynRBTreeNode *record, void *user);
using MakeFn = ZynRBTreeNode *(*)(const ZynRBTreeNode *record, void *user, ZynRBTreeNode *parent);
using DisposeFn = void (*)(ZynRBTreeNode *node, void *user);
}  // namespace

// Callers describe a key in a node-shaped record; compare places it and makeNode turns it into an
// owned node. Colour 1 is red and 0 is black. Missing children point to the tree's own nil, but
// the root's parent is null, and the rotations and climbs rely on that difference. The count
// changes only when a node is linked, removed or the tree is reset.
struct ZynRBTree {
  CompareFn compare;
  FoundFn found;
  MakeFn makeNode;
  DisposeFn disposeNode;
  const ZynCharMap *map;
  ZynRBTreeNode *root;
  uint64_t count;
  // Passed to the callbacks, which cast it back to the tree; treeInit sets it to the tree itself.
  void *user;
  ZynRBTreeNode nil;
};

namespace {

// The value comparison without a map, inlined for the two data keys every string tree compares.
inline int32_t compareKeys(const ZynValue *a, const ZynValue *b) {
  // The shortcut needs two non-empty data keys at different addresses. Null, empty, non-data and
  // same-address cases go to the general comparison.
  if (a && b && zynValueIsData(a->kind) && zynValueIsData(b->kind) && a->length > 0 &&
      b->length > 0 && a->u.data != b->u.data) {
    int64_t la = a->length, lb = b->length;
    // Bytes are compared over the shorter length, and on a tie the shorter key sorts first: "ab"
    // comes before "abc". Prefix searches depend on this order.
    int c = std::memcmp(a->u.data, b->u.data, static_cast<size_t>(la < lb ? la : lb));
    if (c) return c < 0 ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
  }
  return ZynValue_compare(a, b);
}

int32_t compareValues(const ZynRBTreeNode *record, const ZynRBTreeNode *node, void *user) {
  auto *t = static_cast<ZynRBTree *>(user);
  if (!t->map) return compareKeys(record->key, node->key);
  return ZynValue_compareMapped(record->key, node->key, t->map);
}

inline int32_t compareIn(ZynRBTree *t, const ZynRBTreeNode *record, const ZynRBTreeNode *node);

int32_t compareInts(const ZynRBTreeNode *record, const ZynRBTreeNode *node, void *) {
  // Compared rather than subtracted, because a 64-bit difference could lose its sign when narrowed
  // to int32_t.
  return record->intKey < node->intKey ? -1 : (record->intKey > node->intKey ? 1 : 0);
}

void foundNothing(ZynRBTreeNode *, const ZynRBTreeNode *, void *) {}

// Reserves extra bytes behind the node for the key copy. The node starts red with both children on
// the sentinel, ready to be linked.
ZynRBTreeNode *allocNode(ZynRBTree *t, uint64_t extra) {
  auto *n = static_cast<ZynRBTreeNode *>(ZynMem_alloc(sizeof(ZynRBTreeNode) + extra));
  if (!n) return nullptr;
  n->colour = 1;
  n->left = n->right = &t->nil;
  n->parent = nullptr;
  n->intKey = 0;
  n->key = nullptr;
  n->value = nullptr;
  return n;
}

// The key copy lives behind the node: an inline ZynValue, then the bytes of a data key.
ZynRBTreeNode *makeValueNode(const ZynRBTreeNode *record, void *user, ZynRBTreeNode *) {
  auto *t = static_cast<ZynRBTree *>(user);
  const ZynValue *k = record->key;
  uint64_t bytes = 0;
  const void *data = nullptr;
  bool isData = k && zynValueIsData(k->kind);
  if (isData) {
    data = ZynValue_getData(k, &bytes);
    // One more byte for a terminating NUL, so text keys can be read as C strings. For "abc" bytes
    // is 4, while the stored length stays 3.
    bytes += 1;
  }
  ZynRBTreeNode *n = allocNode(t, sizeof(ZynValue) + bytes);
  if (!n) return nullptr;
  auto *key = reinterpret_cast<ZynValue *>(n + 1);
  n->key = key;
  if (isData) {
    char *copy = reinterpret_cast<char *>(key + 1);
    // An empty key may come with a null data pointer, so nothing is copied for it.
    if (bytes > 1) std::memcpy(copy, data, bytes - 1);
    copy[bytes - 1] = 0;
    bool text = k->kind >= ZYN_VALUE_STRING;
    key->kind = text ? ZYN_VALUE_STRING : ZYN_VALUE_BYTES;
    key->u.data = copy;
    key->length = static_cast<int64_t>(bytes - 1);
  } else if (k) {
    *key = *k;
    // The struct copy shares the object, so the node takes its own reference; disposeValueNode
    // drops it.
    if (key->kind == ZYN_VALUE_OBJECT && key->u.p) ZynObject_retainAny(key->u.p);
  } else {
    key->kind = ZYN_VALUE_EMPTY;
    key->u.d = 0;
    key->length = 0;
  }
  return n;
}

// Releases what the node refers to but not the node's block, which the caller frees afterwards.
void disposeValueNode(ZynRBTreeNode *n, void *) {
  if (n->value) ZynValue_release(n->value);
  n->value = nullptr;
  // The key's bytes live in the node's block; only an object reference needs dropping.
  if (n->key && n->key->kind == ZYN_VALUE_OBJECT && n->key->u.p) ZynObject_releaseAny(n->key->u.p);
}

ZynRBTreeNode *makeIntNode(const ZynRBTreeNode *record, void *user, ZynRBTreeNode *) {
  ZynRBTreeNode *n = allocNode(static_cast<ZynRBTree *>(user), 0);
  if (n) n->intKey = record->intKey;
  return n;
}

void disposeIntNode(ZynRBTreeNode *n, void *) {
  if (n->value) ZynValue_release(n->value);
  n->value = nullptr;
}

// Makes the tree empty without freeing nodes or touching the callbacks, so they must already be
// gone or not yet exist.
void resetTree(ZynRBTree *t) {
  t->nil.colour = 0;
  t->nil.left = t->nil.right = &t->nil;
  t->nil.parent = nullptr;
  t->nil.key = t->nil.value = nullptr;
  t->root = &t->nil;
  t->count = 0;
}

void *treeInit(void *object, int32_t) {
  auto *t = static_cast<ZynRBTree *>(object);
  // Zeroing leaves the map null, which selects the direct key comparison.
  std::memset(t, 0, sizeof *t);
  t->compare = compareValues;
  t->found = foundNothing;
  t->makeNode = makeValueNode;
  t->disposeNode = disposeValueNode;
  t->user = t;
  resetTree(t);
  return t;
}

void clearTree(ZynRBTree *t) {
  // Post-order without recursion: descend, free a leaf-most node, climb to its parent.
  ZynRBTreeNode *n = t->root;
  while (n != &t->nil) {
    if (n->left != &t->nil) {
      n = n->left;
    } else if (n->right != &t->nil) {
      n = n->right;
    } else {
      ZynRBTreeNode *parent = n->parent;
      // The parent's link goes back to the sentinel, otherwise the climb would descend into the
      // freed node again. The root has no parent, which ends the loop.
      if (parent) {
        if (parent->left == n)
          parent->left = &t->nil;
        else
          parent->right = &t->nil;
      }
      // Disposal comes before the free because it still reads the key stored in the node's block.
      t->disposeNode(n, t->user);
      ZynMem_free(n);
      n = parent ? parent : &t->nil;
    }
  }
  resetTree(t);
}

void treeDestroy(void *object) { clearTree(static_cast<ZynRBTree *>(object)); }

// Lifts x's right child into x's place, keeping the key order. That child must be a real node.
void rotateLeft(ZynRBTree *t, ZynRBTreeNode *x) {
  ZynRBTreeNode *y = x->right;
  x->right = y->left;
  // The sentinel's parent is left alone here, so a value transplant stored for the removal fix-up
  // survives rotations.
  if (y->left != &t->nil) y->left->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    t->root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void rotateRight(ZynRBTree *t, ZynRBTreeNode *x) {
  ZynRBTreeNode *y = x->left;
  x->left = y->right;
  if (y->right != &t->nil) y->right->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    t->root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

// Restores the rule that a red node has no red parent. Black counts are kept at each step, so the
// only possible fault is between z and its parent.
void insertFixup(ZynRBTree *t, ZynRBTreeNode *z) {
  while (z->parent && z->parent->colour == 1) {
    ZynRBTreeNode *p = z->parent, *g = p->parent;
    if (!g) break;
    if (p == g->left) {
      ZynRBTreeNode *u = g->right;
      // With a red uncle, recolouring is enough, but the grandparent turns red and may now clash
      // with its own parent, so the check resumes there.
      if (u->colour == 1) {
        p->colour = u->colour = 0;
        g->colour = 1;
        z = g;
      } else {
        // An inner grandchild is first turned into an outer one, so that one rotation at the
        // grandparent finishes the repair.
        if (z == p->right) {
          z = p;
          rotateLeft(t, z);
          p = z->parent;
        }
        p->colour = 0;
        g->colour = 1;
        rotateRight(t, g);
      }
    } else {
      ZynRBTreeNode *u = g->left;
      if (u->colour == 1) {
        p->colour = u->colour = 0;
        g->colour = 1;
        z = g;
      } else {
        // Inserting 10, 30, 20 comes here: rotating at 30 puts 20 above it, and the left rotation
        // at 10 then leaves 20 on top of 10 and 30.
        if (z == p->left) {
          z = p;
          rotateRight(t, z);
          p = z->parent;
        }
        p->colour = 0;
        g->colour = 1;
        rotateLeft(t, g);
      }
    }
  }
  // Recolouring may have left the root red; blackening it adds one black to each path alike.
  t->root->colour = 0;
}

// Paths through x are one black short after a black node left. The loop moves that shortage up or
// settles it by rotation. x may be the sentinel, which is why its parent must be set beforehand.
void removeFixup(ZynRBTree *t, ZynRBTreeNode *x) {
  while (x != t->root && x->colour == 0) {
    ZynRBTreeNode *p = x->parent;
    if (!p) break;
    if (x == p->left) {
      // The sibling is a real node in a valid tree, since its side holds at least one black more
      // than x's.
      ZynRBTreeNode *w = p->right;
      // A red sibling is rotated above the parent, so the cases below can rely on a black one.
      if (w->colour == 1) {
        w->colour = 0;
        p->colour = 1;
        rotateLeft(t, p);
        w = p->right;
      }
      // With two black nephews, reddening the sibling makes both sides equally short, and the
      // shortage passes to the parent.
      if (w->left->colour == 0 && w->right->colour == 0) {
        w->colour = 1;
        x = p;
      } else {
        // If only the near nephew is red, a rotation at the sibling moves the red to the far side,
        // where the last step needs it.
        if (w->right->colour == 0) {
          w->left->colour = 0;
          w->colour = 1;
          rotateRight(t, w);
          w = p->right;
        }
        // The sibling takes over the parent's colour and position, while the parent and far nephew
        // turn black. That supplies the missing black, so x is set to the root to end the loop.
        w->colour = p->colour;
        p->colour = 0;
        w->right->colour = 0;
        rotateLeft(t, p);
        x = t->root;
      }
    } else {
      // Mirror image of the branch above, with left and right exchanged.
      ZynRBTreeNode *w = p->left;
      if (w->colour == 1) {
        w->colour = 0;
        p->colour = 1;
        rotateRight(t, p);
        w = p->left;
      }
      if (w->right->colour == 0 && w->left->colour == 0) {
        w->colour = 1;
        x = p;
      } else {
        if (w->left->colour == 0) {
          w->right->colour = 0;
          w->colour = 1;
          rotateLeft(t, w);
          w = p->left;
        }
        w->colour = p->colour;
        p->colour = 0;
        w->left->colour = 0;
        rotateRight(t, p);
        x = t->root;
      }
    }
  }
  // A red x absorbs the missing black by turning black; for a black x this changes nothing.
  x->colour = 0;
}

// Puts v where u hangs (v may be the sentinel, whose parent is then set as the fix-up needs).
void transplant(ZynRBTree *t, ZynRBTreeNode *u, ZynRBTreeNode *v) {
  // Changes only the link from above and v's parent; the children of u and v are left for the
  // caller to connect.
  if (!u->parent)
    t->root = v;
  else if (u == u->parent->left)
    u->parent->left = v;
  else
    u->parent->right = v;
  v->parent = u->parent;
}

ZynRBTreeNode *minimum(ZynRBTree *t, ZynRBTreeNode *n) {
  while (n->left != &t->nil) n = n->left;
  return n;
}

ZynRBTreeNode *maximum(ZynRBTree *t, ZynRBTreeNode *n) {
  while (n->right != &t->nil) n = n->right;
  return n;
}

// A stack key record over the caller's key, as ZynValue_setBorrowed forms it.
void borrowKey(ZynValue *v, ZynRBTreeNode *record, const void *key, int32_t length) {
  std::memset(record, 0, sizeof *record);
  // Length 0 makes the pointer value itself the key, a negative length means NUL-terminated text,
  // and a positive one gives the byte count.
  if (length == 0) {
    v->kind = ZYN_VALUE_POINTER;
    v->u.p = const_cast<void *>(key);
    v->length = 0;
  } else if (length < 0) {
    zynValueBorrow(
        v, key, key ? static_cast<int64_t>(std::strlen(static_cast<const char *>(key))) : 0, true);
  } else {
    zynValueBorrow(v, key, key ? length : 0, false);
  }
  // The record points to v and v to the caller's bytes, so all three must stay alive until the
  // search or insertion ends.
  record->key = v;
}

bool isValueTree(const ZynRBTree *t) { return t->makeNode == makeValueNode; }

inline int32_t compareIn(ZynRBTree *t, const ZynRBTreeNode *record, const ZynRBTreeNode *node) {
  // Calls the usual comparison directly, avoiding an indirect call at each level of the descent.
  if (t->compare == compareValues && !t->map) return compareKeys(record->key, node->key);
  return t->compare(record, node, t->user);
}

int32_t keyText(const ZynRBTreeNode *n, const char **text) {
  uint64_t len = 0;
  *text = static_cast<const char *>(ZynValue_getData(n->key, &len));
  return static_cast<int32_t>(len);
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynRBTree, "ZynRBTree", sizeof(ZynRBTree), treeInit, treeDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynRBTree)

ZynRBTree *ZynRBTree_newIntKeyed(void) {
  ZynRBTree *t = ZynRBTree_new();
  if (!t) return nullptr;
  // The three callbacks belong together and are exchanged while the tree is empty. Nodes made by
  // one set must not be compared or disposed of by the other.
  t->compare = compareInts;
  t->makeNode = makeIntNode;
  t->disposeNode = disposeIntNode;
  return t;
}

// Returns the node for the key, whether found or new, and created tells them apart. Null with a
// valid tree and record means the node could not be made; the tree is then unchanged, as linking
// comes later.
ZynRBTreeNode *ZynRBTree_insert(ZynRBTree *t, const ZynRBTreeNode *record, int32_t *created) {
  if (created) *created = 0;
  if (!t || !record) return nullptr;
  ZynRBTreeNode *parent = nullptr;
  ZynRBTreeNode *n = t->root;
  int32_t c = 0;
  while (n != &t->nil) {
    c = compareIn(t, record, n);
    if (c == 0) {
      // A duplicate key keeps its existing node and value; the found callback, a no-op by default,
      // is told about it.
      t->found(n, record, t->user);
      return n;
    }
    parent = n;
    n = c < 0 ? n->left : n->right;
  }
  ZynRBTreeNode *z = t->makeNode(record, t->user, parent);
  if (!z) return nullptr;
  z->colour = 1;
  z->value = nullptr;
  z->left = z->right = &t->nil;
  z->parent = parent;
  if (created) *created = 1;
  // c still holds the comparison with parent, the last node passed, so its sign picks the side.
  if (!parent)
    t->root = z;
  else if (c < 0)
    parent->left = z;
  else
    parent->right = z;
  ++t->count;
  // Rotations relink nodes without moving them, so z is still the new node afterwards.
  insertFixup(t, z);
  return z;
}

ZynRBTreeNode *ZynRBTree_add(ZynRBTree *t, const void *key, int32_t length, int32_t *created) {
  if (created) *created = 0;
  if (!t) return nullptr;
  ZynValue v;
  ZynRBTreeNode record;
  borrowKey(&v, &record, key, length);
  return ZynRBTree_insert(t, &record, created);
}

ZynRBTreeNode *ZynRBTree_addInt(ZynRBTree *t, uint64_t key, int32_t *created) {
  ZynRBTreeNode record{};
  record.intKey = key;
  return ZynRBTree_insert(t, &record, created);
}

// Returns the last node visited, not necessarily a match. With 10 at the root and 20 to its right,
// looking up 15 returns 20 and a comparison of -1.
ZynRBTreeNode *ZynRBTree_lookup(ZynRBTree *t, const ZynRBTreeNode *record, int32_t *comparison) {
  if (comparison) *comparison = 0;
  if (!t || !record || t->root == &t->nil) return nullptr;
  ZynRBTreeNode *n = t->root, *last = nullptr;
  int32_t c = 0;
  while (n != &t->nil) {
    c = compareIn(t, record, n);
    last = n;
    if (c == 0) break;
    n = c < 0 ? n->left : n->right;
  }
  if (comparison) *comparison = c;
  return last;
}

ZynRBTreeNode *ZynRBTree_findInt(ZynRBTree *t, uint64_t key) {
  ZynRBTreeNode record{};
  record.intKey = key;
  int32_t c;
  ZynRBTreeNode *n = ZynRBTree_lookup(t, &record, &c);
  // Both tests are needed: an empty tree gives a null node with a comparison of 0.
  return n && c == 0 ? n : nullptr;
}

ZynRBTreeNode *ZynRBTree_find(ZynRBTree *t, const void *key, int32_t length) {
  if (!t) return nullptr;
  ZynValue v;
  ZynRBTreeNode record;
  borrowKey(&v, &record, key, length);
  int32_t c;
  ZynRBTreeNode *n = ZynRBTree_lookup(t, &record, &c);
  return n && c == 0 ? n : nullptr;
}

ZynRBTreeNode *ZynRBTree_floor(ZynRBTree *t, const void *key, int32_t length, int32_t *exact) {
  if (exact) *exact = 0;
  if (!t) return nullptr;
  ZynValue v;
  ZynRBTreeNode record;
  borrowKey(&v, &record, key, length);
  ZynRBTreeNode *n = t->root, *best = nullptr;
  while (n != &t->nil) {
    int32_t c = compareIn(t, &record, n);
    if (c == 0) {
      if (exact) *exact = 1;
      return n;
    }
    if (c < 0) {
      n = n->left;
    } else {
      // This node is below the key, so it is the best so far; anything better lies to its right.
      // With "a" and "c" stored, "b" yields "a".
      best = n;
      n = n->right;
    }
  }
  return best;
}

ZynRBTreeNode *ZynRBTree_ceiling(ZynRBTree *t, const void *key, int32_t length, int32_t *exact) {
  if (exact) *exact = 0;
  if (!t) return nullptr;
  ZynValue v;
  ZynRBTreeNode record;
  borrowKey(&v, &record, key, length);
  ZynRBTreeNode *n = t->root, *best = nullptr;
  while (n != &t->nil) {
    int32_t c = compareIn(t, &record, n);
    if (c == 0) {
      if (exact) *exact = 1;
      return n;
    }
    if (c > 0) {
      n = n->right;
    } else {
      // This node is above the key, so it is the best so far, and a closer one can only be on its
      // left.
      best = n;
      n = n->left;
    }
  }
  return best;
}

ZynRBTreeNode *ZynRBTree_findLongestPrefix(ZynRBTree *t, const char *key, int32_t length,
                                           const char **end) {
  if (end) *end = nullptr;
  // Integer-keyed nodes have no key value to read as text, so such trees are turned away.
  if (!t || !isValueTree(t) || !key) return nullptr;
  // When the floor shares only a beginning with the key, the answer is the longest prefix of that
  // beginning: search again with it, each round shorter, until a node key is a prefix.
  for (;;) {
    ZynRBTreeNode *floor = ZynRBTree_floor(t, key, length, nullptr);
    if (!floor) return nullptr;
    const char *nodeKey;
    int32_t nodeLength = keyText(floor, &nodeKey);
    const char *stopA = nullptr;
    // With "ab" and "abx" stored, "abz" first finds "abx", which shares two bytes. The second
    // round searches for "ab" and returns that node, with end two bytes into the key.
    int32_t r = ZynUtf8_compareAt(key, length, nodeKey, nodeLength, &stopA, nullptr);
    if (r == 0 || r == 1) {
      if (end) *end = stopA;
      return floor;
    }
    // A floor cannot sort after the key, so this result means the tree's order and the text
    // comparison disagree.
    if (r < 0) {
      ZynLog_print(5, "zynsal::rbtree", "invalid ordering in tree");
      return nullptr;
    }
    // Nothing in common with the floor means that no stored key can be a prefix.
    if (!stopA || stopA <= key) return nullptr;
    int32_t common = static_cast<int32_t>(stopA - key);
    // Each round must shorten the key, or the loop would not end.
    if (length >= 0 && common >= length) return nullptr;
    length = common;
  }
}

ZynRBTreeNode *ZynRBTree_first(ZynRBTree *t) {
  if (!t || t->root == &t->nil) return nullptr;
  return minimum(t, t->root);
}

ZynRBTreeNode *ZynRBTree_next(ZynRBTree *t, ZynRBTreeNode *n) {
  if (!t || !n || n == &t->nil) return nullptr;
  // The next key is the leftmost one in the right subtree. Without such a subtree, it is the first
  // ancestor reached from a left child; climbing past the root gives null.
  if (n->right != &t->nil) return minimum(t, n->right);
  ZynRBTreeNode *p = n->parent;
  while (p && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

ZynRBTreeNode *ZynRBTree_previous(ZynRBTree *t, ZynRBTreeNode *n) {
  if (!t || !n || n == &t->nil) return nullptr;
  if (n->left != &t->nil) return maximum(t, n->left);
  ZynRBTreeNode *p = n->parent;
  while (p && n == p->left) {
    n = p;
    p = p->parent;
  }
  return p;
}

// Unlinks and frees z, which must belong to this tree. A walk that removes nodes has to fetch the
// next one first, since z's links are gone afterwards.
int ZynRBTree_remove(ZynRBTree *t, ZynRBTreeNode *z) {
  if (!t || !z || z == &t->nil) return 0;
  // The successor y is moved into z's place instead of exchanging payloads: a value key's copy
  // lives in its node's block, so payloads cannot change blocks. Other node pointers stay valid.
  ZynRBTreeNode *y = z;
  // Tracks the colour that disappears from its old position; losing a black there is what makes
  // repair necessary.
  int32_t yColour = y->colour;
  ZynRBTreeNode *x;
  if (z->left == &t->nil) {
    x = z->right;
    transplant(t, z, z->right);
  } else if (z->right == &t->nil) {
    x = z->left;
    transplant(t, z, z->left);
  } else {
    // The successor has no left child, so its right child can simply take its place.
    y = minimum(t, z->right);
    yColour = y->colour;
    x = y->right;
    if (y->parent == z) {
      // x is already under y, but it may be the sentinel, whose parent still has to be set for the
      // fix-up.
      x->parent = y;
    } else {
      transplant(t, y, y->right);
      y->right = z->right;
      y->right->parent = y;
    }
    transplant(t, z, y);
    y->left = z->left;
    y->left->parent = y;
    // Taking z's colour keeps the black count at z's old position unchanged, leaving y's former
    // position as the one to repair.
    y->colour = z->colour;
  }
  if (yColour == 0) removeFixup(t, x);
  // The sentinel's parent mattered only for this removal, so no link to a node is left behind in
  // it.
  t->nil.parent = nullptr;
  t->disposeNode(z, t->user);
  ZynMem_free(z);
  if (t->count) --t->count;
  return 1;
}

int ZynRBTree_clear(ZynRBTree *t) {
  if (!t) return -1;
  clearTree(t);
  return 0;
}

uint64_t ZynRBTree_count(const ZynRBTree *t) { return t ? t->count : 0; }
int ZynRBTree_isEmpty(const ZynRBTree *t) { return !t || t->count == 0; }
const ZynCharMap *ZynRBTree_charMap(const ZynRBTree *t) { return t ? t->map : nullptr; }

const void *ZynRBTreeNode_key(const ZynRBTreeNode *n, uint64_t *length) {
  if (!n || !n->key) {
    if (length) *length = 0;
    return nullptr;
  }
  return ZynValue_getData(n->key, length);
}

const void *ZynRBTreeNode_value(const ZynRBTreeNode *n, uint64_t *length) {
  if (!n || !n->value) {
    if (length) *length = 0;
    return nullptr;
  }
  return ZynValue_getData(n->value, length);
}

int ZynRBTreeNode_setValue(ZynRBTree *t, ZynRBTreeNode *n, const void *data, int32_t length) {
  if (!t || !n || n == &t->nil) return -1;
  // A node has no value until the first set; later sets reuse the same value object, which the
  // dispose callback releases with the node.
  if (!n->value) {
    n->value = ZynValue_new();
    if (!n->value) return -1;
  }
  return ZynValue_setCopy(n->value, data, length);
}

}  // extern "C"
