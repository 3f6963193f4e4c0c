/* Conversion between colour modes: runs of pixels (every row of every decode, scale and copy),
   the two halves through an rgba intermediate, and whole buffers, which also read the YUV and
   16-bit layouts. */
#ifndef LUMORA_COLORSPACE_H
#define LUMORA_COLORSPACE_H

#include "lumora/colormode.h"

ZYN_BEGIN_DECLS

/* Converts count pixels. When the destination has no alpha, a translucent source is laid over
   colour (four bytes r, g, b, a) in linear light, or without a colour keeps its colours and loses
   its alpha; gray always flattens over white. An opaque source keeps its colours. Source and
   destination may be the same run only when the modes are equal. 0, or -1 (logged) for a refused
   pair. */
int LumoraColorSpace_convertPixels(uint8_t *destination, LumoraColorMode destinationMode,
                                   const uint8_t *source, LumoraColorMode sourceMode, int32_t count,
                                   const uint8_t *colour);
/* count pixels into four bytes R G B A each, straight alpha; 0 or -1. */
int LumoraColorSpace_unpackToRGBA(uint8_t *rgba, const uint8_t *source, LumoraColorMode sourceMode,
                                  int32_t count);
/* count rgba pixels into the mode; 0 or -1. */
int LumoraColorSpace_packFromRGBA(uint8_t *destination, LumoraColorMode destinationMode,
                                  const uint8_t *rgba, int32_t count);

/* Converts a width x height image. A pitch of 0 means width times the mode's bytes per pixel; YUV
   sources are read without row gaps. yuvTables: four blocks of 256 signed 16-bit entries (T0 and
   T2 indexed by V, T1 and T3 by U: R = Y + T0[V], G = Y + T1[U] + T2[V], B = Y + T3[U]), or null
   for the ITU-R BT.601 values. The planar 4:2:0 chroma planes are ceil(w/2) x ceil(h/2) bytes
   each; the caller checks the source length. 0, or -1 for an unsupported pair. */
int LumoraColorSpace_convertImage(const uint8_t *source, LumoraColorMode sourceMode,
                                  int32_t sourcePitch, uint8_t *destination,
                                  LumoraColorMode destinationMode, int32_t destinationPitch,
                                  int32_t width, int32_t height, const int16_t *yuvTables);
/* Output rows y0 .. y1 - 1 of a planar 4:2:0 image (planes with their own pitches, chroma at half
   resolution) scaled vertically to outputHeight (output row y reads source row
   y * sourceHeight / outputHeight) into destination rows y0 .. y1 - 1 (destination points at
   output row 0) of an rgb layout (1 to 8, 11, 12, 15 to 20). 0 or -1. */
int LumoraColorSpace_convertPlanarYUV(const uint8_t *yPlane, int32_t yPitch, const uint8_t *uPlane,
                                      const uint8_t *vPlane, int32_t chromaPitch,
                                      int32_t sourceWidth, int32_t sourceHeight,
                                      uint8_t *destination, LumoraColorMode destinationMode,
                                      int32_t destinationPitch, int32_t outputHeight, int32_t y0,
                                      int32_t y1, const int16_t *yuvTables);
/* The BT.601 tables used when none are given (borrowed, 4 x 256 entries). */
const int16_t *LumoraColorSpace_defaultYUVTables(void);

ZYN_END_DECLS

#endif
