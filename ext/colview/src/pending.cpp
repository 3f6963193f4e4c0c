// Operators whose kernels are not part of this build yet: they are in the table (so lookups and
// usage messages are complete) and fail with a message naming themselves.
#include "colview_internal.h"

namespace colview::detail {

#define PENDING(name, word) \
  int name(ColviewItem *) { return Colview_fail(word ": not available in this build"); }

PENDING(opCompare, "compare")
PENDING(opRowcmp, "rowcmp")
PENDING(opMin, "min")
PENDING(opMax, "max")
PENDING(opSort, "sort")
PENDING(opSortmap, "sortmap")
PENDING(opUnique, "unique")
PENDING(opUniquemap, "uniquemap")
PENDING(opIntersect, "intersect")
PENDING(opIsectmap, "isectmap")
PENDING(opExcept, "except")
PENDING(opExceptmap, "exceptmap")
PENDING(opUnion, "union")
PENDING(opUnionmap, "unionmap")
PENDING(opGroup, "group")
PENDING(opJoin, "join")
PENDING(opIjoin, "ijoin")
PENDING(opGetinfo, "getinfo")
PENDING(opHashfind, "hashfind")
PENDING(opRoweq, "roweq")
PENDING(opOpen, "open")
PENDING(opSave, "save")
PENDING(opWrite, "write")
PENDING(opEmit, "emit")
PENDING(opEmitmods, "emitmods")
PENDING(opLoad, "load")
PENDING(opLoadmods, "loadmods")

}  // namespace colview::detail
