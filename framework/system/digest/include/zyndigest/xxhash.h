/* The registry rows xxhash32 and xxhash64 over the xxHash library's streaming functions. A context
   holds the library's state and then the seed (0 from init; a native caller may store another
   seed in the seed word and reset). A final does not end the state: more bytes may follow. */
#ifndef ZYNDIGEST_XXHASH_H
#define ZYNDIGEST_XXHASH_H

#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

ZYN_DIGEST_DECLARE_WORD(ZynDigestXxhash32, uint32_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestXxhash64, uint64_t)

ZYN_END_DECLS

#endif
