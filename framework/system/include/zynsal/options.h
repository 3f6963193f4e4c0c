/* A set of option names with exact and unique-prefix lookup ("-al" for "-alpha"), over an ordered
   tree of the names. */
#ifndef ZYNSAL_OPTIONS_H
#define ZYNSAL_OPTIONS_H

#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/rbtree.h"

ZYN_BEGIN_DECLS

typedef struct ZynOptions ZynOptions;

ZYN_CLASS_DECLARE(ZynOptions)
ZYN_CLASS_DECLARE_NEW(ZynOptions)

/* Inserts (or finds) the name; its node, owned by the set. Null for a null set, a null or empty
   name, or a length of 0. A negative length means NUL-terminated. */
ZynRBTreeNode *ZynOptions_add(ZynOptions *options, const char *name, int32_t length);
/* An exact name (count 1), else the first of the names that begin with name and how many do
   (1 = a unique abbreviation); null and 0 when none. count may be null. */
ZynRBTreeNode *ZynOptions_match(ZynOptions *options, const char *name, int32_t length,
                                int32_t *count);
/* The option name of a node and its length. */
const char *ZynOptions_entryName(const ZynRBTreeNode *node, uint64_t *length);
/* The next option in sorted order (the first for a null node), or null. */
ZynRBTreeNode *ZynOptions_next(ZynOptions *options, ZynRBTreeNode *node);

ZYN_END_DECLS

#endif
