/* The process-wide registry of image formats. Codecs register a record under a short name and fill
   in the callbacks they offer; loading, saving and transcoding choose a record by probing a
   stream's first bytes, by name or by a file name's suffix. Records live until the process exits.
   Also the thin memory and string wrappers through which codec code reaches the system layer. */
#ifndef LUMORA_FORMAT_H
#define LUMORA_FORMAT_H

#include "lumora/bitmap.h"
#include "zynsal/stream.h"

ZYN_BEGIN_DECLS

typedef struct LumoraFormat LumoraFormat;
typedef struct LumoraFormatsDB LumoraFormatsDB;
typedef struct LumoraFormatOptions LumoraFormatOptions;
typedef struct LumoraDecoderState LumoraDecoderState;

/* Non-zero when the stream's first bytes are of the format; the stream stays readable from where
   the probe found it. */
typedef int (*LumoraFormatProbeFn)(ZynStream *stream);
/* Decodes into the bitmap: negative on failure, 0 or positive on success. */
typedef int (*LumoraFormatReaderFn)(ZynStream *stream, LumoraBitmap *bitmap,
                                    LumoraDecoderState *state);
/* Encodes the bitmap: 0 on success, negative on failure. */
typedef int (*LumoraFormatWriterFn)(LumoraBitmap *bitmap, ZynStream *stream,
                                    LumoraFormatOptions *options);
/* Re-encodes a stream of the format without decoding it to a bitmap. */
typedef int (*LumoraFormatTranscoderFn)(ZynStream *source, ZynStream *destination,
                                        LumoraDecoderState *state);
/* A resolution-independent source object of the codec, or null. */
typedef void *(*LumoraFormatVectorLoaderFn)(ZynStream *stream);

/* Capability kinds. Kind 2: the reader applies the options' rotation itself. Kind 1 comes with it
   from vector formats and is not read by the library. */
#define LUMORA_FORMAT_VECTOR 1
#define LUMORA_FORMAT_ROTATES 2

/* ---- The process-wide database (each creates it on first use) ---- */

/* The database, or null when it could not be made. */
LumoraFormatsDB *LumoraFormatsDB_get(void);
/* Registers the name in the process-wide database (see LumoraFormatsDB_register). */
LumoraFormat *LumoraFormatsDB_add(const char *name);
/* The record of the name (case-sensitive); "jpg" finds "jpeg". Null for null, "" or unknown. */
LumoraFormat *LumoraFormatsDB_findByName(const char *name);
/* The record chosen by the path's suffix (see LumoraFormatsDB_findByExtension). */
LumoraFormat *LumoraFormatsDB_findForPath(const char *path);
/* The first record, in registration order, whose probe accepts the stream; null when none does. */
LumoraFormat *LumoraFormatsDB_detect(ZynStream *stream);

/* Fills the database with the built-in codecs; called once while the database is made. It is
   defined by the codec library a program links (or by a placeholder that registers nothing). */
int LumoraFormatsDB_registerBuiltins(LumoraFormatsDB *db);

/* ---- Operations on a database (null, 0 or -1 for a null database or argument) ---- */

/* The record of the name, made (zeroed, logged at debug level) when new; the same record, without
   a message, when the name is known. Null for an empty name or no memory. */
LumoraFormat *LumoraFormatsDB_register(LumoraFormatsDB *db, const char *name);
/* Exact look-up, without the "jpg" fallback. */
LumoraFormat *LumoraFormatsDB_lookup(LumoraFormatsDB *db, const char *name);
int32_t LumoraFormatsDB_count(LumoraFormatsDB *db);
/* Iteration in registration order; null ends it. */
LumoraFormat *LumoraFormatsDB_first(LumoraFormatsDB *db);
LumoraFormat *LumoraFormatsDB_next(LumoraFormatsDB *db, LumoraFormat *format);
/* Under the database mutex, the first record whose probe accepts the stream. Null for a stream
   that is not readable (no probe runs) or when none accepts. */
LumoraFormat *LumoraFormatsDB_probe(LumoraFormatsDB *db, ZynStream *stream);
/* By the path's suffix, ASCII case ignored: ".png" png; ".jpg", ".jpeg" jpeg; ".webp" webp;
   ".svg" svg; ".bmp" bmp; paths of at most three characters and every other suffix jpeg. The
   record of that name, or null when it is not registered. */
LumoraFormat *LumoraFormatsDB_findByExtension(LumoraFormatsDB *db, const char *path);
/* The database mutex; 0, or -1. */
int LumoraFormatsDB_lock(LumoraFormatsDB *db);
int LumoraFormatsDB_unlock(LumoraFormatsDB *db);

/* ---- Records: setters return the record (null stays null), getters give null or 0 for null ----
 */

LumoraFormat *LumoraFormat_setProbe(LumoraFormat *format, LumoraFormatProbeFn fn);
LumoraFormat *LumoraFormat_setReader(LumoraFormat *format, LumoraFormatReaderFn fn);
LumoraFormat *LumoraFormat_setWriter(LumoraFormat *format, LumoraFormatWriterFn fn);
LumoraFormat *LumoraFormat_setTranscoder(LumoraFormat *format, LumoraFormatTranscoderFn fn);
LumoraFormat *LumoraFormat_setVectorLoader(LumoraFormat *format, LumoraFormatVectorLoaderFn fn);
/* Kinds other than 1 and 2 change nothing. */
LumoraFormat *LumoraFormat_setFlag(LumoraFormat *format, int32_t kind);
/* The registered name (owned by the database). */
const char *LumoraFormat_getName(const LumoraFormat *format);
LumoraFormatProbeFn LumoraFormat_getProbe(const LumoraFormat *format);
LumoraFormatReaderFn LumoraFormat_getReader(const LumoraFormat *format);
LumoraFormatWriterFn LumoraFormat_getWriter(const LumoraFormat *format);
LumoraFormatTranscoderFn LumoraFormat_getTranscoder(const LumoraFormat *format);
LumoraFormatVectorLoaderFn LumoraFormat_getVectorLoader(const LumoraFormat *format);
/* 1 or 0; kinds other than 1 and 2 give 0. */
int LumoraFormat_hasFlag(const LumoraFormat *format, int32_t kind);

/* ---- Codec memory and strings, through the system layer ---- */

void *lumoraAlloc(uint64_t size);
void *lumoraCalloc(uint64_t count, uint64_t size);
void *lumoraRealloc(void *block, uint64_t size);
void lumoraFree(void *block);
char *lumoraStrdup(const char *text);
uint64_t lumoraStrlen(const char *text);
int lumoraStrcmp(const char *a, const char *b);
int lumoraStrncmp(const char *a, const char *b, uint64_t n);
int lumoraStrcasecmp(const char *a, const char *b);
int lumoraStrncasecmp(const char *a, const char *b, uint64_t n);
int lumoraStreq(const char *a, const char *b);
int lumoraStrneq(const char *a, const char *b, uint64_t n);
int lumoraStrcaseeq(const char *a, const char *b);
int lumoraStrncaseeq(const char *a, const char *b, uint64_t n);
void *lumoraAlignPointer(const void *pointer, uint64_t alignment);
int lumoraIsAligned(const void *pointer, uint64_t alignment);
int lumoraNoop(void);

ZYN_END_DECLS

#endif
