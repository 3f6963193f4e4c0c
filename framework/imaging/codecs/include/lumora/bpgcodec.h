/* The "bpg" format: the file header only, so that size probing learns a BPG picture's size; there
   is no pixel decoder. */
#ifndef LUMORA_BPGCODEC_H
#define LUMORA_BPGCODEC_H

#include "lumora/load.h"

ZYN_BEGIN_DECLS

/* Fills the database's "bpg" record (made when missing): probe and header reader. */
LumoraFormat *LumoraBpg_register(LumoraFormatsDB *db);
/* 1 when a BPG header can be read and checked; the stream is left as it was. */
int LumoraBpg_probe(ZynStream *stream);
/* For a bitmap without storage its visible height after sizing; -1 in every other case. */
int LumoraBpg_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state);

ZYN_END_DECLS

#endif
