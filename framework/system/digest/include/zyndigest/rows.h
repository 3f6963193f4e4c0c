/* Declarations shared by the headers of the digest rows: every registry row offers its record and
   five plain functions named after it (ZynDigestCrc32_init, ..._reset, ..._update, ..._final,
   ..._hash). Contexts live in caller memory of the record's context size, aligned to 8 bytes. */
#ifndef ZYNDIGEST_ROWS_H
#define ZYNDIGEST_ROWS_H

#include "zyndigest/ops.h"

/* A row with an integer result of Type: final and hash return it. */
#define ZYN_DIGEST_DECLARE_WORD(Prefix, Type)                             \
  const ZynDigestAlgorithm *Prefix##_algorithm(void);                     \
  void *Prefix##_init(void *memory, uint64_t size);                       \
  void *Prefix##_reset(void *context);                                    \
  void Prefix##_update(void *context, const void *data, uint64_t length); \
  Type Prefix##_final(void *context);                                     \
  Type Prefix##_hash(const void *data, uint64_t length);

/* A row with a byte-string result: final and hash write into buffer and return the bytes
   written, min(size, digest size). */
#define ZYN_DIGEST_DECLARE_BYTES(Prefix)                                  \
  const ZynDigestAlgorithm *Prefix##_algorithm(void);                     \
  void *Prefix##_init(void *memory, uint64_t size);                       \
  void *Prefix##_reset(void *context);                                    \
  void Prefix##_update(void *context, const void *data, uint64_t length); \
  int32_t Prefix##_final(void *context, void *buffer, uint64_t size);     \
  int32_t Prefix##_hash(const void *data, uint64_t length, void *buffer, uint64_t size);

#endif
