/* The ordered map of the system layer: a red-black tree keyed either by ZynValue keys (strings,
   bytes, pointers) or by unsigned 64-bit integers, with floor, ceiling and longest-prefix lookups.
 */
#ifndef ZYNSAL_RBTREE_H
#define ZYNSAL_RBTREE_H

#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/strcursor.h"
#include "zynsal/value.h"

ZYN_BEGIN_DECLS

typedef struct ZynRBTree ZynRBTree;

/* A node, owned by its tree. Missing children are the tree's black sentinel (the left child of the
   first node, for instance); the root's parent is null. A key record for ZynRBTree_insert and
   ZynRBTree_lookup is a node on the caller's stack carrying only key (value-keyed trees) or intKey
   (integer-keyed trees). */
typedef struct ZynRBTreeNode {
  int32_t colour; /* 1 red, 0 black */
  struct ZynRBTreeNode *left;
  struct ZynRBTreeNode *right;
  struct ZynRBTreeNode *parent;
  uint64_t intKey;
  ZynValue *key;
  ZynValue *value;
} ZynRBTreeNode;

ZYN_CLASS_DECLARE(ZynRBTree)
/* An empty value-keyed tree (keys compared with ZynValue_compare), or null. */
ZYN_CLASS_DECLARE_NEW(ZynRBTree)
/* An empty tree keyed by unsigned 64-bit integers, or null. */
ZynRBTree *ZynRBTree_newIntKeyed(void);

/* The node of the record's key, inserted (a copy of the key) when absent; created (may be null)
   is 1 for a new node. Null when the node cannot be made. */
ZynRBTreeNode *ZynRBTree_insert(ZynRBTree *tree, const ZynRBTreeNode *record, int32_t *created);
/* Insertion of a key given as text (negative length: NUL-terminated), bytes (positive length) or a
   pointer (length 0). */
ZynRBTreeNode *ZynRBTree_add(ZynRBTree *tree, const void *key, int32_t length, int32_t *created);
ZynRBTreeNode *ZynRBTree_addInt(ZynRBTree *tree, uint64_t key, int32_t *created);
ZynRBTreeNode *ZynRBTree_findInt(ZynRBTree *tree, uint64_t key);
/* The node with the key (comparison 0), else the last node of the search path with the
   comparison of the key against it; null and 0 for an empty tree. */
ZynRBTreeNode *ZynRBTree_lookup(ZynRBTree *tree, const ZynRBTreeNode *record, int32_t *comparison);
ZynRBTreeNode *ZynRBTree_find(ZynRBTree *tree, const void *key, int32_t length);
/* Greatest key not above / least key not below the given one; exact (may be null) is 1 when equal.
 */
ZynRBTreeNode *ZynRBTree_floor(ZynRBTree *tree, const void *key, int32_t length, int32_t *exact);
ZynRBTreeNode *ZynRBTree_ceiling(ZynRBTree *tree, const void *key, int32_t length, int32_t *exact);
/* The node whose key is the longest beginning of key found through the floor node; end (may be
   null) receives the position in key where that node's key ends. Null when there is none. */
ZynRBTreeNode *ZynRBTree_findLongestPrefix(ZynRBTree *tree, const char *key, int32_t length,
                                           const char **end);
ZynRBTreeNode *ZynRBTree_first(ZynRBTree *tree);
ZynRBTreeNode *ZynRBTree_next(ZynRBTree *tree, ZynRBTreeNode *node);
ZynRBTreeNode *ZynRBTree_previous(ZynRBTree *tree, ZynRBTreeNode *node);
/* Removes the node (its key and value disposed of); 1, or 0 for null or the sentinel. Pointers to
   the other nodes stay valid. */
int ZynRBTree_remove(ZynRBTree *tree, ZynRBTreeNode *node);
int ZynRBTree_clear(ZynRBTree *tree);
uint64_t ZynRBTree_count(const ZynRBTree *tree);
int ZynRBTree_isEmpty(const ZynRBTree *tree);
const ZynCharMap *ZynRBTree_charMap(const ZynRBTree *tree);

/* The key's data (ZynValue_getData) and the value's data; borrowed. */
const void *ZynRBTreeNode_key(const ZynRBTreeNode *node, uint64_t *length);
const void *ZynRBTreeNode_value(const ZynRBTreeNode *node, uint64_t *length);
/* Length 0: a pointer; negative: a copy of the string; positive: a copy of the bytes. 0 or -1. */
int ZynRBTreeNode_setValue(ZynRBTree *tree, ZynRBTreeNode *node, const void *data, int32_t length);

ZYN_END_DECLS

#endif
