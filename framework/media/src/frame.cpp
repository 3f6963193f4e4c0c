// Frames: a pixel buffer sized exactly for its layout, reused in place when a stream recycles it.
#include "zynmedia/frame.h"

#include <cstdint>

#include "zynsal/mem.h"

// Keeps one picture's pixels in a heap buffer that matches its width, height and format.
// ZynMediaFrame_setFormat is where the buffer is allocated, resized or dropped, and frameDestroy
// frees what is left. The row pitch is not stored: ZynMediaFrame_pitchFor derives it from format
// and width whenever it is needed. Nothing here locks, so threads that share a frame must order
// their own access.
struct ZynMediaFrame {
  uint64_t id;
  int32_t width;
  int32_t height;
  int32_t format;
  uint8_t *data;
  uint64_t size;
  uint64_t tag;
};

namespace {

void *frameInit(void *object, int32_t) {
  *static_cast<ZynMediaFrame *>(object) = ZynMediaFrame{};
  return object;
}

void frameDestroy(void *object) {
  auto *f = static_cast<ZynMediaFrame *>(object);
  ZynMem_free(f->data);
  f->data = nullptr;
}

// A recycled frame keeps everything: the stream refills its buffer in place.
void *frameRecycle(void *object, int32_t) { return object; }

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynMediaFrame, "ZynMediaFrame", sizeof(ZynMediaFrame), frameInit, frameDestroy,
                 frameRecycle)
ZYN_CLASS_DEFINE_NEW(ZynMediaFrame)

int64_t ZynMediaFrame_pitchFor(int32_t format, int32_t width) {
  if (width < 1) return 0;
  int64_t w = width;
  int64_t pitch;
  switch (format) {
    case ZYN_MEDIA_FRAME_RGB:
      pitch = w * 3;
      break;
    case ZYN_MEDIA_FRAME_RGBA:
    case ZYN_MEDIA_FRAME_BGRA:
      pitch = w * 4;
      break;
    case ZYN_MEDIA_FRAME_YUYV:
      // Two pixels share four bytes, so an odd width rounds up to a whole pair: width 5 gives 3
      // pairs, 12 bytes.
      pitch = ((w + 1) / 2) * 4;
      break;
    // An unknown format has pitch 0, which setFormat takes as "no buffer" rather than as an error.
    default:
      return 0;
  }
  // The sum is done in 64 bits so that an oversized row is caught here: an RGBA width of 600000000
  // needs 2400000000 bytes and gives -1.
  return pitch > INT32_MAX ? -1 : pitch;
}

// The three format fields are written last, so a pitch that is too large or a failed allocation
// returns -1 with the old description intact.
int ZynMediaFrame_setFormat(ZynMediaFrame *frame, int32_t width, int32_t height, int32_t format) {
  if (frame == nullptr) return -1;
  if (format == 0) format = frame->format;
  if (width == frame->width && height == frame->height && format == frame->format) return 0;
  int64_t pitch = ZynMediaFrame_pitchFor(format, width);
  if (pitch < 0) return -1;
  if (pitch > 0 && height > 0) {
    // At most 2^31 rows of 2^31 bytes: the product fits in 64 bits.
    uint64_t bytes = uint64_t(pitch) * uint64_t(height);
    // Only the byte count matters: going from 640x480 to 480x640 in YUYV needs 614400 bytes both
    // times, so the block stays.
    if (bytes != frame->size || frame->data == nullptr) {
      uint8_t *data;
      if (frame->data != nullptr) {
        data = static_cast<uint8_t *>(ZynMem_realloc(frame->data, bytes));
      } else {
        data = static_cast<uint8_t *>(ZynMem_alloc(bytes));
      }
      if (data == nullptr) return -1;
      frame->data = data;
      frame->size = bytes;
    }
  } else {
    // A zero pitch or a height below 1 frees the buffer, yet the new format is still recorded and
    // the call succeeds.
    ZynMem_free(frame->data);
    frame->data = nullptr;
    frame->size = 0;
  }
  frame->width = width;
  frame->height = height;
  frame->format = format;
  return 0;
}

int32_t ZynMediaFrame_getWidth(const ZynMediaFrame *frame) { return frame ? frame->width : 0; }
int32_t ZynMediaFrame_getHeight(const ZynMediaFrame *frame) { return frame ? frame->height : 0; }
int32_t ZynMediaFrame_getFormat(const ZynMediaFrame *frame) { return frame ? frame->format : 0; }

int32_t ZynMediaFrame_getPitch(const ZynMediaFrame *frame) {
  if (frame == nullptr) return 0;
  int64_t pitch = ZynMediaFrame_pitchFor(frame->format, frame->width);
  return pitch > 0 ? int32_t(pitch) : 0;
}

uint8_t *ZynMediaFrame_getData(const ZynMediaFrame *frame) { return frame ? frame->data : nullptr; }
uint64_t ZynMediaFrame_getSize(const ZynMediaFrame *frame) { return frame ? frame->size : 0; }

int ZynMediaFrame_setId(ZynMediaFrame *frame, uint64_t id) {
  if (frame == nullptr) return -1;
  frame->id = id;
  return 0;
}

uint64_t ZynMediaFrame_getId(const ZynMediaFrame *frame) { return frame ? frame->id : 0; }

int ZynMediaFrame_setTag(ZynMediaFrame *frame, uint64_t tag) {
  if (frame == nullptr) return -1;
  frame->tag = tag;
  return 0;
}

uint64_t ZynMediaFrame_getTag(const ZynMediaFrame *frame) { return frame ? frame->tag : 0; }

}  // extern "C"
