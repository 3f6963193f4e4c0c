/* Drawing primitives: anti-aliased thick line segments with round ends (optionally clipped by a
   region), ellipses, circles, arcs, pie and chord shapes with an outline ring and a fill, even-odd
   polygons, linear gradients and noise, a brush-filled ellipse, and the numeric functions they
   use. Coordinates are relative to the view; everything is clipped to the visible area; colours
   are four bytes r, g, b, a. */
#ifndef LUMORA_DRAW_H
#define LUMORA_DRAW_H

#include "lumora/compose.h"
#include "lumora/region.h"

ZYN_BEGIN_DECLS

/* The geometry of one thick segment. */
typedef struct LumoraLine {
  int32_t x1, y1, x2, y2;
  int32_t c, dx, dy; /* c = x2 y1 - x1 y2 */
  float width;
  int32_t reach; /* the smallest integer not below (width + 1) / 2 */
  float halfWidth, halfWidthSquared;
  float length, inverseLength, inverseLengthSquared;
} LumoraLine;

/* One ellipse as drawn. */
typedef struct LumoraEllipse {
  float cx, cy;
  float rx2, ry2, outerRx2, outerRy2; /* rx^2, ry^2, (rx + 1)^2, (ry + 1)^2 */
  int32_t arcKind;                    /* 0 whole, 1 pie slice, 2 chord */
  float p1x, p1y, p2x, p2y;           /* the arc's end points relative to the centre */
  float reference;
  int32_t inverted; /* the extent is 180 degrees or more */
} LumoraEllipse;

/* A brush: kind 0 uniform (colour a), 1 linear, 2 quadratic (from a at the centre to b). */
typedef struct LumoraBrush {
  int32_t kind;
  uint8_t a[4];
  uint8_t b[4];
} LumoraBrush;

void LumoraLine_init(LumoraLine *line, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float width);
/* The signed distance of a point from the stroke's edge (negative inside; round ends for thick
   strokes, square ends for thin ones); fraction (may be null) receives the position along the
   segment, 0 at (x1, y1) and 1 at (x2, y2). */
float LumoraLine_distance(const LumoraLine *line, float px, float py, float *fraction);
float LumoraLine_perpendicular(const LumoraLine *line, float px, float py);
float LumoraLine_along(const LumoraLine *line, float px, float py);
/* Coverage 0..255 of a pixel by the ellipse (and its arc). */
int32_t LumoraEllipse_coverage(const LumoraEllipse *ellipse, float px, float py);

/* A segment of the width (null colour: the foreground; mode 0: the bitmap's) clipped by the
   region's boxes when one is given. 0, or -1 when the bitmap cannot be locked. */
int LumoraBitmap_drawLine(LumoraBitmap *bitmap, const uint8_t *colour, LumoraComposeMode mode,
                          const LumoraRegion *clip, int32_t x1, int32_t y1, double width,
                          int32_t x2, int32_t y2);
/* The ellipse in the box (x1, y1)-(x2, y2), the arc from start over extent degrees (counter-
   clockwise on the screen; 360 or more: whole) as a pie slice (flags 0 or 1) or chord (2), with
   an outline ring of the width and a fill, composed "over". 0, or -1 when it cannot be locked. */
int LumoraBitmap_drawEllipse(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                             int32_t x1, int32_t y1, int32_t x2, int32_t y2, float start,
                             float extent, int32_t outlineWidth, int32_t arcFlags);
int LumoraBitmap_drawCircle(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                            int32_t cx, int32_t cy, int32_t radius, int32_t outlineWidth);
/* An even-odd polygon of count (x, y) pairs: fill spans, their ends in the outline colour when
   one is given. Fewer than three points draw nothing. 0. */
int LumoraBitmap_fillPolygon(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                             LumoraComposeMode mode, const int32_t *points, int32_t count);
int LumoraBitmap_fillTriangle(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                              LumoraComposeMode mode, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2, int32_t x3, int32_t y3);
int LumoraBitmap_scanPolygon(LumoraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                             LumoraComposeMode mode, const int32_t *points, int32_t count);
/* A linear gradient from colour a at (x1, y1) (null: the foreground) to colour b at (x2, y2)
   (null: the background) over the visible area; the same bytes on every call. 0. */
int LumoraBitmap_gradient(LumoraBitmap *bitmap, int32_t x1, int32_t y1, const uint8_t *b,
                          int32_t x2, int32_t y2, const uint8_t *a);
/* Random pixels: gray up to depth 8, colour above, random alpha from depth 25 (0 or less: 8).
   0, or -1 when out of memory. */
int LumoraBitmap_noise(LumoraBitmap *bitmap, int32_t depth);
/* A midpoint ellipse filled column by column with the brush, its column ends in the outline
   colour; column and row offsets limited to xmin..xmax and ymin..ymax. 0. */
int LumoraBitmap_drawBrushEllipse(LumoraBitmap *bitmap, const uint8_t *outline,
                                  const LumoraBrush *brush, int32_t cx, int32_t cy, int32_t rx,
                                  int32_t ry, int32_t xmin, int32_t xmax, int32_t ymin,
                                  int32_t ymax);
int LumoraBitmap_brushColumn(LumoraBitmap *bitmap, const LumoraBrush *brush, int32_t cx, int32_t cy,
                             int32_t rx, int32_t ry, int32_t column, int32_t from, int32_t to);

/* The library's own numeric functions (see the header of each in the source). */
double lumoraExp(double x);
double lumoraLn(double x);
double lumoraSqrt(double x);
double lumoraCos(double x);
double lumoraSin(double x);

ZYN_END_DECLS

#endif
