/* Three small owners of bytes: ZynBuffer, a growable byte and text buffer with insertion and
   removal anywhere and a sticky failure flag; ZynByteArray, a counted view of bytes owned
   elsewhere; ZynRef, a counted handle to a foreign pointer whose release callback runs once. */
#ifndef ZYNSAL_BUFFER_H
#define ZYNSAL_BUFFER_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

/* ---- Buffer (class "ZynBuffer") ---- */

typedef struct ZynBuffer ZynBuffer;
ZYN_CLASS_DECLARE(ZynBuffer)
/* An empty buffer without storage, or null. */
ZYN_CLASS_DECLARE_NEW(ZynBuffer)

/* Inserts count bytes of data at position (<= length), moving the tail up. 0 on success or for a
   count of 0; -1 when the failed flag is set, data is null, the position is beyond the length or
   the storage cannot grow (which sets the failed flag until reset or clear). */
int ZynBuffer_insert(ZynBuffer *buffer, uint64_t position, const void *data, uint64_t count);
int ZynBuffer_append(ZynBuffer *buffer, const void *data, uint64_t count);
/* Appends text up to its NUL or max bytes (negative: no limit); the bytes appended, or -1. */
int64_t ZynBuffer_appendString(ZynBuffer *buffer, const char *text, int32_t max);
/* Appends the decimal text of value; its length, or -1. */
int ZynBuffer_appendInt(ZynBuffer *buffer, int32_t value);
/* Appends formatted text (the system's own format engine); the engine's result, 0 for a null or
   empty format, -1 when the buffer could not take the text. */
int ZynBuffer_printf(ZynBuffer *buffer, const char *format, ...) ZYN_PRINTF(2, 3);
int ZynBuffer_vprintf(ZynBuffer *buffer, const char *format, va_list args);

/* The content with a NUL written after it (the pointer stays the buffer's; null without storage);
   its length goes to *length when given (lengths above INT32_MAX report INT32_MAX). */
char *ZynBuffer_getData(ZynBuffer *buffer, int32_t *length);
/* As getData, then the block is the caller's (ZynMem_free) and the buffer is empty without
   storage, its failed flag cleared. */
char *ZynBuffer_take(ZynBuffer *buffer, int32_t *length);
uint64_t ZynBuffer_length(const ZynBuffer *buffer);
/* Capacity minus length; 0 without storage. */
uint64_t ZynBuffer_available(const ZynBuffer *buffer);
/* Length 0, failed flag cleared; reset keeps the storage, clear frees it. 0, or -1 for null. */
int ZynBuffer_reset(ZynBuffer *buffer);
int ZynBuffer_clear(ZynBuffer *buffer);
/* Removes count bytes at position; the new length. */
uint64_t ZynBuffer_remove(ZynBuffer *buffer, uint64_t position, uint64_t count);
/* Removes count bytes at the front (storage kept); the new length. */
uint64_t ZynBuffer_dropFirst(ZynBuffer *buffer, uint64_t count);
/* Removes count bytes at the end; removing everything frees the storage. The new length. */
uint64_t ZynBuffer_dropLast(ZynBuffer *buffer, uint64_t count);
/* Shortens the content to length (0 frees the storage); nothing when not below the length. */
uint64_t ZynBuffer_truncate(ZynBuffer *buffer, uint64_t length);
/* 1 when the content is exactly the bytes of text, else 0. */
int ZynBuffer_equalsString(const ZynBuffer *buffer, const char *text);

/* ---- Byte array (class "ZynByteArray") ---- */

typedef struct ZynByteArray ZynByteArray;
/* Disposes of the bytes; called with the array and the context given at creation. */
typedef void (*ZynByteArrayReleaseFn)(ZynByteArray *array, void *context);
ZYN_CLASS_DECLARE(ZynByteArray)
/* An empty array. */
ZYN_CLASS_DECLARE_NEW(ZynByteArray)

/* A writable array over caller memory; release(array, context) runs when it is cleared,
   recycled or destroyed. Null on failure. */
ZynByteArray *ZynByteArray_wrap(void *data, uint64_t length, ZynByteArrayReleaseFn release,
                                void *context);
/* The same, read-only: no writable pointer is handed out. */
ZynByteArray *ZynByteArray_wrapFlagged(const void *data, uint64_t length,
                                       ZynByteArrayReleaseFn release, void *context);
/* A writable array over a fresh, uncleared block of size bytes (none for 0) that it frees. */
ZynByteArray *ZynByteArray_newWithSize(uint64_t size);
uint64_t ZynByteArray_length(const ZynByteArray *array);
/* 1 for null or length 0. */
int ZynByteArray_isEmpty(const ZynByteArray *array);
const void *ZynByteArray_data(const ZynByteArray *array);
/* Null for a read-only array. */
void *ZynByteArray_writableData(const ZynByteArray *array);
/* Runs the release callback (when set), clears every field; returns the former data pointer
   (valid only when the callback did not dispose of it). */
void *ZynByteArray_clear(ZynByteArray *array);

/* ---- Reference (class "ZynRef") ---- */

typedef struct ZynRef ZynRef;
/* Called once with the reference and the context given at creation. */
typedef void (*ZynRefReleaseFn)(ZynRef *ref, void *context);
ZYN_CLASS_DECLARE(ZynRef)

/* A reference to pointer; release(ref, context) runs once when it is cleared, recycled or
   destroyed. Null on failure. */
ZynRef *ZynRef_new(void *pointer, ZynRefReleaseFn release, void *context);
ZynRef *ZynRef_newPointer(void *pointer);
void *ZynRef_get(const ZynRef *ref);
/* Runs the release callback once (when set), forgets callback and pointer; the former pointer. */
void *ZynRef_clear(ZynRef *ref);
/* A reference to a fresh block of at least size bytes aligned to alignment, freed with the
   reference; null for size 0 or on failure. */
ZynRef *ZynRef_newAligned(uint64_t alignment, uint64_t size);

/* Release adapters: free the block passed as context (the first argument is ignored). */
void ZynByteArray_releaseBlock(ZynByteArray *array, void *block);
void ZynRef_releaseBlock(ZynRef *ref, void *block);
/* The same, ignoring a null block. */
void ZynRef_releaseBlockIfAny(ZynRef *ref, void *block);

ZYN_END_DECLS

#endif
