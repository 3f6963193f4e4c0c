/* Buffered byte streams over back-end callbacks (descriptor, stdio file, ZynBuffer, memory,
   filter) with read-ahead, write collection, push-back, zero-copy fetches and line reading, and
   filters that produce bytes from another stream (Base64 decoding). One thread uses a stream at
   a time. */
#ifndef ZYNSAL_STREAM_H
#define ZYNSAL_STREAM_H

#include <stdio.h>

#include "zynsal/base.h"
#include "zynsal/buffer.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynStream ZynStream;
typedef struct ZynFilter ZynFilter;

/* Back-end callbacks. read: bytes delivered, 0 when none are available now, -1 at the end or on
   error (readAt: the same from an absolute source offset). write: bytes written or negative.
   flush, rewind, seek, close: 0 on success. size: bytes left from the source's current offset,
   -1 when unknown. skip: bytes the source skipped (0: it cannot). */
typedef int (*ZynStreamCloseFn)(ZynStream *stream);
typedef int (*ZynStreamReadFn)(ZynStream *stream, void *buffer, int count);
typedef int (*ZynStreamReadAtFn)(ZynStream *stream, uint64_t offset, void *buffer, int count);
typedef int (*ZynStreamWriteFn)(ZynStream *stream, const void *bytes, int count);
typedef int (*ZynStreamFlushFn)(ZynStream *stream);
typedef int (*ZynStreamRewindFn)(ZynStream *stream);
typedef int64_t (*ZynStreamSizeFn)(ZynStream *stream);
typedef int (*ZynStreamSeekFn)(ZynStream *stream, uint64_t offset);
typedef int64_t (*ZynStreamSkipFn)(ZynStream *stream, int64_t count);
/* Drain callback: the bytes accepted (fewer: the rest stays; negative: none, stop). */
typedef int64_t (*ZynStreamDrainFn)(ZynStream *stream, const void *bytes, int64_t count,
                                    void *data);

/* Filter callbacks: read produces up to count bytes (-1 at the end), skip skips bytes; destroy
   frees the filter's state. */
typedef int (*ZynFilterReadFn)(ZynFilter *filter, void *buffer, int count);
typedef int64_t (*ZynFilterSkipFn)(ZynFilter *filter, int64_t count);
typedef void (*ZynFilterDestroyFn)(ZynFilter *filter);

/* Class "ZynStream": registerClass, class, alloc, retain, recycle, release, isInstance,
   isShared. The last release flushes and closes the stream. */
ZYN_CLASS_DECLARE(ZynStream)
/* Class "ZynFilter". */
ZYN_CLASS_DECLARE(ZynFilter)

/* ---- Creation (one reference for the caller, or null; the name is not kept) ---- */

ZynStream *ZynStream_newReader(const char *name, void *data, ZynStreamReadFn read,
                               ZynStreamRewindFn rewind, ZynStreamCloseFn close);
ZynStream *ZynStream_newWriter(const char *name, void *data, ZynStreamWriteFn write,
                               ZynStreamFlushFn flush, ZynStreamCloseFn close);
ZynStream *ZynStream_newCustom(const char *name, void *data, ZynStreamCloseFn close);
/* Over a descriptor (closed with the stream only when it owns its handle); null for an invalid
   descriptor. */
ZynStream *ZynStream_newFd(int fd, int writable);
/* Over a stdio file (closed with the stream only when it owns its handle). */
ZynStream *ZynStream_newFile(FILE *file, int writable);
/* Writable, appending to the buffer (retained). */
ZynStream *ZynStream_newBuffer(ZynBuffer *buffer);
/* Readable over memory the caller keeps alive while the stream exists. */
ZynStream *ZynStream_newMemory(const void *bytes, uint64_t length);
/* Readable from a filter (retained). */
ZynStream *ZynStream_newFromFilter(ZynFilter *filter);
/* Readable: the Base64 decoding of source (retained). */
ZynStream *ZynStream_newFiltered(ZynStream *source);

/* ---- Settings and queries ---- */

int ZynStream_setMode(ZynStream *stream, int readable, int writable);
/* Negative: the default (64 KiB read, 32 KiB write); at most 1 GiB. 0 or -1. */
int ZynStream_setReadChunk(ZynStream *stream, int64_t bytes);
int ZynStream_setWriteChunk(ZynStream *stream, int64_t bytes);
int ZynStream_setReadCallback(ZynStream *stream, ZynStreamReadFn fn);
int ZynStream_setReadAtCallback(ZynStream *stream, ZynStreamReadAtFn fn);
int ZynStream_setSkipCallback(ZynStream *stream, ZynStreamSkipFn fn);
int ZynStream_setRewindCallback(ZynStream *stream, ZynStreamRewindFn fn);
int ZynStream_setSizeCallback(ZynStream *stream, ZynStreamSizeFn fn);
int ZynStream_setSeekCallback(ZynStream *stream, ZynStreamSeekFn fn);
int ZynStream_setWriteCallback(ZynStream *stream, ZynStreamWriteFn fn);
int ZynStream_setFlushCallback(ZynStream *stream, ZynStreamFlushFn fn);
/* A known total size; forgetSize makes it unknown again. */
int ZynStream_setSize(ZynStream *stream, uint64_t size);
int ZynStream_forgetSize(ZynStream *stream);
/* Whether the close callback closes the descriptor or file; set: 0 or -1 for null. */
int ZynStream_setOwnsHandle(ZynStream *stream, int flag);
int ZynStream_ownsHandle(ZynStream *stream);
int ZynStream_isReadable(ZynStream *stream);
int ZynStream_isWritable(ZynStream *stream);
/* 1 when a seek callback is set. */
int ZynStream_isSeekable(ZynStream *stream);
void *ZynStream_getData(ZynStream *stream);
/* The position of a readable stream, else 0. */
uint64_t ZynStream_tell(ZynStream *stream);
/* Bytes buffered at and after the position. */
uint64_t ZynStream_available(ZynStream *stream);
/* 1 for null or non-readable streams; else 0 while bytes are buffered, then the end flag. */
int ZynStream_atEnd(ZynStream *stream);
/* The total size, or -1 when it cannot be told. */
int64_t ZynStream_getSize(ZynStream *stream);

/* ---- Reading ---- */

/* Bytes read (buffer null: skipped), 0 when nothing is available yet, -1 at the end or on
   error. */
int ZynStream_read(ZynStream *stream, void *buffer, int64_t length);
/* The next byte, or -1. */
int ZynStream_getByte(ZynStream *stream);
/* length when all came; 0 when fewer are available and the stream has not ended; -1 at the end
   or on error. A short read is pushed back, so nothing is consumed. */
int ZynStream_readFully(ZynStream *stream, void *buffer, int64_t length);
/* A pointer into the stream's buffer to up to count consumed bytes, valid until the next
   operation; *outCount is their number, 0 when none are available yet, -1 at the end. */
const void *ZynStream_fetch(ZynStream *stream, int64_t count, int64_t *outCount);
/* Pushes the last bytes of data back in front of the position (at most the position); how
   many. */
int64_t ZynStream_unread(ZynStream *stream, const void *bytes, int64_t length);
/* Bytes skipped. */
int64_t ZynStream_skip(ZynStream *stream, int64_t count);
/* 0 once at the absolute position, else -1. */
int ZynStream_seek(ZynStream *stream, uint64_t position);
/* Back to the start (source rewound or sought to 0, buffers dropped); 0, or -1. */
int ZynStream_rewind(ZynStream *stream);
/* Fetches up to max bytes, ending with the first delimiter (values of 256 and more: none). */
const void *ZynStream_fetchUntil(ZynStream *stream, int64_t max, int64_t *outLength, int first,
                                 int second);
const void *ZynStream_fetchUntilByte(ZynStream *stream, int64_t max, int64_t *outLength,
                                     int delimiter);
/* fetchUntil with CR and LF; null at the end. */
const void *ZynStream_readLine(ZynStream *stream, int64_t max, int64_t *outLength);
/* After a line ending in CR or LF: consumes the second byte of a CR LF or LF CR pair; 1 when it
   did, else 0. */
int ZynStream_completeLineBreak(ZynStream *stream);
/* Reads one line of at most size - 1 bytes into buffer (null: skipped), its break stored as LF,
   NUL-terminated; the bytes stored. */
int64_t ZynStream_gets(ZynStream *stream, char *buffer, int64_t size);
/* Passes the remaining bytes in pieces to fn (null: consumed); the bytes consumed. */
int64_t ZynStream_drain(ZynStream *stream, ZynStreamDrainFn fn, void *data);
/* Copies the remaining bytes of source into destination (null: discarded); the bytes consumed. */
int64_t ZynStream_copyTo(ZynStream *destination, ZynStream *source);
/* Appends the remaining bytes of stream to buffer; their number. */
int64_t ZynStream_readAll(ZynBuffer *buffer, ZynStream *stream);

/* ---- Writing ---- */

/* Bytes accepted (0 for null stream, bytes or length 0). */
int64_t ZynStream_write(ZynStream *stream, const void *bytes, int64_t length);
int ZynStream_putByte(ZynStream *stream, int byte);
int64_t ZynStream_puts(ZynStream *stream, const char *text);
/* Formatted by the system's format engine; bytes produced, 0 for a null or empty format, -1 on
   failure. */
int ZynStream_printf(ZynStream *stream, const char *format, ...) ZYN_PRINTF(2, 3);
int ZynStream_vprintf(ZynStream *stream, const char *format, va_list args);
/* Writes out buffered bytes and flushes the back end; 0, or -1 when bytes remain or the flush
   callback failed. 0 without action on a stream that is not writable or has failed. */
int ZynStream_flush(ZynStream *stream);

/* ---- Filters ---- */

/* A filter with its state and the destroy callback that frees it (one reference), or null. */
ZynFilter *ZynFilter_new(void *state, ZynFilterDestroyFn destroy);
void *ZynFilter_getState(ZynFilter *filter);
int ZynFilter_setReadCallback(ZynFilter *filter, ZynFilterReadFn fn);
int ZynFilter_setSkipCallback(ZynFilter *filter, ZynFilterSkipFn fn);
/* The read callback's result; -1 without one. */
int ZynFilter_read(ZynFilter *filter, void *buffer, int count);
/* The skip callback's result; 0 without one. */
int64_t ZynFilter_skip(ZynFilter *filter, int64_t count);
/* A filter decoding Base64 from source (retained). */
ZynFilter *ZynFilter_newBase64(ZynStream *source);

ZYN_END_DECLS

#endif
