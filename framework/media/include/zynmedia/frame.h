/* Captured frames: a reference-counted pixel buffer with its size, layout code, sequence number and
   an owner's tag. A frame recycled while only its holder knows it keeps its buffer, so a stream
   refills the same memory capture after capture. */
#ifndef ZYNMEDIA_FRAME_H
#define ZYNMEDIA_FRAME_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

/* Frame layout codes; rows are packed (no padding). */
#define ZYN_MEDIA_FRAME_RGB 1  /* R, G, B: width x 3 bytes a row */
#define ZYN_MEDIA_FRAME_RGBA 2 /* R, G, B, A: width x 4 */
#define ZYN_MEDIA_FRAME_BGRA 3 /* B, G, R, A: width x 4 */
#define ZYN_MEDIA_FRAME_YUYV 4 /* packed 4:2:2: ((width + 1) / 2) x 4 */

typedef struct ZynMediaFrame ZynMediaFrame;

ZYN_CLASS_DECLARE(ZynMediaFrame)
/* An empty frame (format 0, no buffer) with one reference for the caller, or null. */
ZYN_CLASS_DECLARE_NEW(ZynMediaFrame)

/* Gives the frame a size and layout (format 0 keeps the current one). Nothing changes when all
   three equal the current values. When the layout's pitch is positive and height x pitch is not 0
   the buffer becomes exactly height x pitch bytes (reallocated only when its size differs);
   otherwise the buffer is freed. -1 (frame unchanged) when memory runs out or the buffer size
   does not fit in 64 bits and a pitch in 32; else 0. */
int ZynMediaFrame_setFormat(ZynMediaFrame *frame, int32_t width, int32_t height, int32_t format);
int32_t ZynMediaFrame_getWidth(const ZynMediaFrame *frame);
int32_t ZynMediaFrame_getHeight(const ZynMediaFrame *frame);
/* The layout code; 0 for null. */
int32_t ZynMediaFrame_getFormat(const ZynMediaFrame *frame);
/* Bytes per row of the frame's layout and width; 0 for other layouts. */
int32_t ZynMediaFrame_getPitch(const ZynMediaFrame *frame);
/* The pixel buffer (borrowed from the frame), null when it has none. */
uint8_t *ZynMediaFrame_getData(const ZynMediaFrame *frame);
/* Bytes allocated for the pixel buffer. */
uint64_t ZynMediaFrame_getSize(const ZynMediaFrame *frame);
/* The sequence number given by the stream that filled the frame. */
int ZynMediaFrame_setId(ZynMediaFrame *frame, uint64_t id);
uint64_t ZynMediaFrame_getId(const ZynMediaFrame *frame);
/* A value of the frame's owner, never read by the library. */
int ZynMediaFrame_setTag(ZynMediaFrame *frame, uint64_t tag);
uint64_t ZynMediaFrame_getTag(const ZynMediaFrame *frame);

/* Bytes per row of a layout at a width (0 for unknown layouts or a width below 1); -1 when the
   pitch does not fit in 32 bits. */
int64_t ZynMediaFrame_pitchFor(int32_t format, int32_t width);

ZYN_END_DECLS

#endif
