/* The small integer rows of the digest registry: the 16-bit sysv and bsd checksums, the string
   hash of Tcl's hash tables, and FNV-1 and FNV-1a with 32- and 64-bit parameters (fnv1a itself
   in fnv1a.h). Each keeps one integer in caller memory of any alignment; a final leaves it
   unchanged, so more bytes may follow. */
#ifndef ZYNDIGEST_CHECKSUM_H
#define ZYNDIGEST_CHECKSUM_H

#include "zyndigest/fnv1a.h"
#include "zyndigest/rows.h"

ZYN_BEGIN_DECLS

ZYN_DIGEST_DECLARE_WORD(ZynDigestSysv, uint16_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestBsd, uint16_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestTcl, uint32_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestFnv1, uint32_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestFnv1_64, uint64_t)
ZYN_DIGEST_DECLARE_WORD(ZynDigestFnv1a_64, uint64_t)

ZYN_END_DECLS

#endif
