/* SVG documents: a loaded document is a reference-counted ZynSVG whose shapes are cubic paths in
   image coordinates with fill and stroke paints, gradients resolved and the view box fitted.
   The accessors below read the shapes; nothing here changes a loaded document. */
#ifndef ZYNSVG_SVG_H
#define ZYNSVG_SVG_H

#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/stream.h"

ZYN_BEGIN_DECLS

typedef struct ZynSVG ZynSVG;
typedef struct ZynSVGShape ZynSVGShape;
typedef struct ZynSVGPath ZynSVGPath;

/* Paint types of ZynSVG_shapeFillType / ZynSVG_shapeStrokeType. */
#define ZYN_SVG_PAINT_NONE 0
#define ZYN_SVG_PAINT_COLOR 1
#define ZYN_SVG_PAINT_LINEAR 2
#define ZYN_SVG_PAINT_RADIAL 3

/* Class "ZynSVG": registerClass, class, alloc, retain, recycle, release, isInstance, isShared.
   New objects hold no image. */
ZYN_CLASS_DECLARE(ZynSVG)
ZYN_CLASS_DECLARE_NEW(ZynSVG)

/* Logs load, raster transform and raster times at the debug level from now on; 0, -1 for null. */
int ZynSVG_setVerbose(ZynSVG *svg);

/* Parses the whole stream; on success the new image replaces the previous one and 0 is
   returned. -1 for null arguments, XML errors, or a document without an svg element; the object
   then keeps its previous image. */
int ZynSVG_load(ZynSVG *svg, ZynStream *stream);
/* ZynSVG_load over a copy-free memory stream of the bytes; -1 for null bytes or length <= 0. */
int ZynSVG_loadData(ZynSVG *svg, const void *bytes, int64_t length);

/* The image size in pixels; 0 without an image. */
float ZynSVG_width(const ZynSVG *svg);
float ZynSVG_height(const ZynSVG *svg);

/* Shapes in document order (first drawn first); borrowed, valid until the next load. */
int ZynSVG_shapeCount(const ZynSVG *svg);
ZynSVGShape *ZynSVG_shapeAt(const ZynSVG *svg, int index);

/* Paths of a shape: the first one for a null path, else the one after it; null at the end. A
   shape's paths run newest first: the last sub-path of the element comes first. */
ZynSVGPath *ZynSVG_nextPath(const ZynSVG *svg, const ZynSVGShape *shape, const ZynSVGPath *path);
/* 1 + 3n points: a start point, then n cubic segments of two controls and an end point each. */
int ZynSVG_pathPointCount(const ZynSVG *svg, const ZynSVGPath *path);
/* The points as x, y float pairs (borrowed); the count goes to *count when it is not null. */
const float *ZynSVG_pathPoints(const ZynSVG *svg, const ZynSVGPath *path, int *count);
int ZynSVG_pathIsClosed(const ZynSVG *svg, const ZynSVGPath *path);
/* 1 when the path lies inside an odd number of the shape's other closed outlines (a hole). */
int ZynSVG_pathIsHole(const ZynSVG *svg, const ZynSVGShape *shape, const ZynSVGPath *path);

int ZynSVG_shapeIsVisible(const ZynSVGShape *shape);
float ZynSVG_shapeOpacity(const ZynSVGShape *shape);
int ZynSVG_shapeOpacityInt(const ZynSVGShape *shape);
/* The stroke width in pixels, 0 when the shape has no stroke. */
float ZynSVG_shapeStrokeWidth(const ZynSVGShape *shape);
/* ZYN_SVG_PAINT_COLOR, _LINEAR or _RADIAL, else 0. */
int ZynSVG_shapeFillType(const ZynSVGShape *shape);
int ZynSVG_shapeStrokeType(const ZynSVGShape *shape);
/* Colours: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; 0 for other paints. */
uint32_t ZynSVG_shapeFillColor(const ZynSVGShape *shape);
uint32_t ZynSVG_shapeStrokeColor(const ZynSVGShape *shape);
/* Caps: 0 butt, 1 round, 2 square. Joins: 0 miter, 1 round, 2 bevel. */
int ZynSVG_shapeLineCap(const ZynSVGShape *shape);
int ZynSVG_shapeLineJoin(const ZynSVGShape *shape);

/* Stops of the fill gradient, sorted by offset; 0 when the fill is no gradient. A negative index
   reads the first stop, one past the end the last. */
int ZynSVG_gradientStopCount(const ZynSVGShape *shape);
uint32_t ZynSVG_gradientStopColor(const ZynSVGShape *shape, int index);
float ZynSVG_gradientStopOffset(const ZynSVGShape *shape, int index);
/* Writes the six floats (a, b, c, d, e, f) mapping the fill gradient's space to image
   coordinates; -1 when the fill is no gradient or its transform cannot be inverted. */
int ZynSVG_gradientTransform(const ZynSVGShape *shape, float out[6]);
/* out = (a x + c y + e, b x + d y + f) of the six-float transform; a copy of in for null. */
void ZynSVG_transformPoint(const float *transform, const float in[2], float out[2]);

/* ---- Rendering ---- */

/* Receives one band of rendered rows: rowCount rows of width straight-alpha RGBA pixels (red,
   green, blue, alpha bytes), stride bytes apart, the first being target row firstRow. The pixels
   are valid only during the call; the result is ignored. */
typedef int (*ZynSVGRowCallback)(ZynSVG *svg, void *userData, int32_t firstRow, int32_t width,
                                 int32_t rowCount, int32_t stride, const uint8_t *pixels);

/* Renders the image rectangle (x, y, w, h) into a width x height target, turned by angle degrees
   (clockwise on the target) about the centre, in bands of at most 1 MiB handed to callback from
   the top (none: rendered and dropped). 0 when done, also without rendering for a target width
   or height <= 0; -1 for a null object, w or h <= 0 or a failed allocation. */
int ZynSVG_raster(ZynSVG *svg, ZynSVGRowCallback callback, void *userData, int32_t width,
                  int32_t height, float x, float y, float w, float h, float angle);

ZYN_END_DECLS

#endif
