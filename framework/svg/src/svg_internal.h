// The records of a loaded SVG document and the steps of loading it, shared by the library's
// sources and reached by its tests (namespace zynsvg::detail). Public callers see only the opaque
// types of zynsvg/svg.h.
#pragma once

#include <stdint.h>

#include <cmath>

#include "zynsal/hashmap.h"
#include "zynsal/mem.h"
#include "zynsvg/svg.h"

// ---- Document records (complete the opaque types of the public header) ----

struct ZynSVGGradientStop {
  uint32_t color;  // with alpha
  float offset;
};

struct ZynSVGGradient {
  float xform[6];  // after loading: image coordinates to gradient space
  uint8_t spread;  // 0 pad, 1 reflect, 2 repeat
  float fx, fy;    // focal point divided by the radius (kept, not drawn)
  int32_t nstops;
  ZynSVGGradientStop *stops;
};

struct ZynSVGPaint {
  int8_t type;  // 0 none, 1 colour, 2 linear, 3 radial, -1 unresolved reference
  union {
    uint32_t color;
    ZynSVGGradient *gradient;
  };
};

struct ZynSVGPath {
  float *pts;  // x, y pairs: start point, then control, control, end per segment
  int32_t npts;
  uint8_t closed;
  float bounds[4];  // min x, min y, max x, max y
  ZynSVGPath *next;
};

struct ZynSVGShape {
  char id[64];
  ZynSVGPaint fill;
  ZynSVGPaint stroke;
  float opacity;
  float strokeWidth;
  float strokeDashOffset;
  float strokeDashArray[8];
  uint8_t strokeDashCount;
  uint8_t strokeLineJoin;
  uint8_t strokeLineCap;
  float miterLimit;
  uint8_t fillRule;  // 0 nonzero, 1 even-odd
  uint8_t flags;     // bit 0 visible
  float bounds[4];
  char fillGradient[64];
  char strokeGradient[64];
  float xform[6];
  ZynSVGPath *paths;
  ZynSVGShape *next;
};

// A stop array that the gradients of several shapes share; the image owns it.
struct ZynSVGStopBlock {
  ZynSVGGradientStop *stops;
  ZynSVGStopBlock *next;
};

struct ZynSVGImage {
  float width;
  float height;
  ZynSVGShape *shapes;
  ZynSVGStopBlock *stopBlocks;
};

struct ZynSVG {
  ZynSVGImage *image;
  int32_t shapeCount;
  ZynSVGShape **shapes;
  int32_t flags;  // bit 0 log load time, bit 1 log raster transform and time
};

namespace zynsvg::detail {

// Numbers from a document are limited to this magnitude (and NaN read as 0) before they become
// sizes, coordinates, widths or dash lengths, so that later products stay finite.
constexpr float kHuge = 1.0e9f;
inline float clampHuge(double v) {
  if (!(v == v)) return 0.0f;
  if (v > kHuge) return kHuge;
  if (v < -kHuge) return -kHuge;
  return float(v);
}

inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isNumberStart(char c) { return c == '+' || c == '-' || c == '.' || isDigit(c); }

// Copies text of at most n - 1 bytes into a field of n bytes, always terminated.
void copyField(char *field, int n, const char *text);

// ---- Transforms (a, b, c, d, e, f): (x, y) -> (a x + c y + e, b x + d y + f) ----
void xformIdentity(float t[6]);
void xformSet(float t[6], float a, float b, float c, float d, float e, float f);
// t becomes "t, then s".
void xformMultiply(float t[6], const float s[6]);
// s becomes "t, then s" (t applied first).
void xformPremultiply(float s[6], const float t[6]);
// The inverse in double precision; the identity for a determinant within (-1e-6, 1e-6).
void xformInverse(float inv[6], const float t[6]);
void xformPoint(float *dx, float *dy, float x, float y, const float t[6]);

// ---- Attribute values ----
enum Unit : int { kUser, kPx, kPt, kPc, kMm, kCm, kIn, kPercent, kEm, kEx };

struct Coordinate {
  float value;
  int units;
};

// Reads one number token at s into token (64 bytes, at most 63 kept) and returns the position
// after it; the token's value goes to *value.
const char *scanNumber(const char *s, char token[64], float *value);
Coordinate parseCoordinateRaw(const char *text);
uint32_t parseColor(const char *text);
void parseTransform(float out[6], const char *text);

struct GradientData {
  char id[64];
  char href[64];
  int8_t type;  // 2 linear, 3 radial
  // One storage for both kinds: linear x1, y1, x2, y2; radial cx, cy, r, fx, fy.
  Coordinate coords[5];
  uint8_t spread;
  uint8_t units;  // 0 user space, 1 object bounding box
  float xform[6];
  int32_t nstops;
  int32_t cstops;
  ZynSVGGradientStop *stops;  // in document order until sorted by offset
  bool unsorted;              // a stop came after one of greater offset
  bool shared;                // the stops now belong to the image's stop blocks
  GradientData *next;
};

struct Definition {
  char id[64];
  int32_t kind;  // 3 rectangle
  float x, y, width, height;
  Definition *next;
};

struct Attrib {
  char id[64];
  float xform[6];
  uint32_t fillColor;
  uint32_t strokeColor;
  float opacity;
  float fillOpacity;
  float strokeOpacity;
  char fillGradient[64];
  char strokeGradient[64];
  float strokeWidth;
  float strokeDashOffset;
  float strokeDashArray[8];
  int32_t strokeDashCount;
  uint8_t strokeLineJoin;
  uint8_t strokeLineCap;
  float miterLimit;
  uint8_t fillRule;
  float fontSize;
  uint32_t stopColor;
  float stopOpacity;
  float stopOffset;
  uint8_t hasFill;  // 0 none, 1 colour, 2 gradient reference
  uint8_t hasStroke;
  uint8_t visible;
};

constexpr int kMaxAttr = 128;

struct Parser {
  Attrib attr[kMaxAttr];
  int attrHead;
  int unpushed;  // open groups whose push found the stack full
  float *pts;
  int32_t npts;
  int32_t cpts;
  ZynSVGPath *plist;
  ZynSVGImage *image;
  GradientData *gradients;
  ZynSVGShape *shapesTail;
  Definition *defs;
  // The newest definition and gradient of each id; null when a map could not be kept, and the
  // lists are searched instead.
  ZynHashmap *defIds;
  ZynHashmap *gradientIds;
  bool defIdsFailed;
  float viewMinx, viewMiny, viewWidth, viewHeight;
  int alignX, alignY, alignType;  // alignments 0 min, 1 mid, 2 max; type 0 none, 1 meet, 2 slice
  float dpi;
  bool defsFlag;
  bool sawSvg;
};

Parser *parserNew();
void parserFree(Parser *p);
inline Attrib &currentAttr(Parser *p) { return p->attr[p->attrHead]; }
// A new level copied from the current one; false (nothing changed) when the stack is full.
bool pushAttr(Parser *p);
void popAttr(Parser *p);

float actualOriginX(const Parser *p);
float actualOriginY(const Parser *p);
float actualWidth(const Parser *p);
float actualHeight(const Parser *p);
float actualLength(const Parser *p);
float convertToPixels(const Parser *p, Coordinate c, float origin, float length);
float parseCoordinate(const Parser *p, const char *text, float origin, float length);

// Applies one presentation attribute to the current level; false for names it does not know.
bool parseAttribute(Parser *p, const char *name, const char *value);
void parseStyle(Parser *p, const char *text);
// Every name/value pair of an expat attribute list.
void parseAttributeList(Parser *p, const char **attrs);

// ---- Elements (expat handlers; user data is the Parser) ----
void startElement(void *user, const char *name, const char **attrs);
void endElement(void *user, const char *name);
void parsePathData(Parser *p, const char *d);

// The exact bounds of one cubic segment (4 points as 8 floats).
void curveBounds(float bounds[4], const float curve[8]);
// into grows to hold b (both min x, min y, max x, max y).
inline void unionBounds(float into[4], const float b[4]) {
  into[0] = std::fmin(into[0], b[0]);
  into[1] = std::fmin(into[1], b[1]);
  into[2] = std::fmax(into[2], b[2]);
  into[3] = std::fmax(into[3], b[3]);
}
void freePaths(ZynSVGPath *path);

// ---- Rendering ----

// A growable array of plain records over the system allocator; grows by doubling from 64 and
// drops what it cannot hold.
template <typename T>
struct GrowArray {
  T *data = nullptr;
  int32_t count = 0;
  int32_t cap = 0;
  bool reserve(int32_t n);
  T *push() {
    if (count >= cap && !reserve(count + 1)) return nullptr;
    return &data[count++];
  }
  void release();
};

template <typename T>
bool GrowArray<T>::reserve(int32_t n) {
  if (n <= cap) return true;
  int64_t c = cap ? cap : 64;
  while (c < n) c *= 2;
  if (c > (int64_t(1) << 26)) return false;
  auto *d = static_cast<T *>(ZynMem_realloc(data, uint64_t(c) * sizeof(T)));
  if (d == nullptr) return false;
  data = d;
  cap = int32_t(c);
  return true;
}

template <typename T>
void GrowArray<T>::release() {
  ZynMem_free(data);
  data = nullptr;
  count = cap = 0;
}

struct Edge {
  float x0, y0, x1, y1;  // y0 < y1
  int32_t dir;           // +1 added running towards larger y, -1 otherwise
};

enum PointFlags : uint8_t { kPointCorner = 1, kPointBevel = 2, kPointLeft = 4 };

struct Point {
  float x, y;
  float dx, dy;  // unit direction to the next point
  float len;     // distance to the next point
  float dmx, dmy;
  uint8_t flags;
};

struct ActiveEdge {
  int32_t x;   // 1/1024 pixel
  int32_t dx;  // per sub-scanline
  float ey;    // end, in sub-scanlines
  int32_t dir;
  ActiveEdge *next;
};

struct EdgePage;

struct CachedPaint {
  uint8_t type;    // 1 colour, 2 linear, 3 radial
  uint8_t spread;  // kept, not applied
  float xform[6];  // image to gradient space
  uint32_t colors[256];
};

struct Rasterizer {
  float tessTol;
  float distTol;
  GrowArray<Edge> edges;
  GrowArray<Point> points;
  GrowArray<Point> points2;
  EdgePage *pages;
  EdgePage *curpage;
  ActiveEdge *freelist;
  uint8_t *scanline;
  uint8_t *bitmap;
  int32_t width, height, stride;
  float T[6];          // document to device: (T0 x + T1 y + T4, T2 x + T3 y + T5)
  float Ti[6];         // device to document, for paints
  float scale;         // the transform's average scale
  float clip[4];       // device box outside which stroke pieces are not built (min x, y, max x, y)
  int64_t savedEdges;  // edges of the stroke being built that fewer arc divisions left out
};

// Device coordinates are limited to this magnitude before they become 1/1024 fixed point.
constexpr float kDeviceLimit = 1048576.0f;

Rasterizer *rasterizerNew();
void rasterizerFree(Rasterizer *r);
void setRasterTransform(Rasterizer *r, const float T[6]);
// Edges of a shape's fill outline, or of its stroke, replacing those built before.
void buildFillEdges(Rasterizer *r, const ZynSVGShape *shape);
void buildStrokeEdges(Rasterizer *r, const ZynSVGShape *shape);
// Appends the flattened cubic's points (device coordinates) to r->points.
void flattenCubic(Rasterizer *r, float x1, float y1, float x2, float y2, float x3, float y3,
                  float x4, float y4, int level, uint8_t flags);
// Divisions of a round cap of half width hw.
int capDivisions(float hw, float tolerance);
// The device width under which a stroke is not drawn.
constexpr float kMinStroke = 0.01f;
// Dash pieces of one path beyond which the dash state no longer changes.
constexpr int32_t kMaxDashPieces = 1 << 16;
// Edges of one shape's stroke beyond which dashing stops too: wide round caps cost up to 2048
// edges a piece, so the count of pieces alone bounds neither time nor memory.
constexpr int32_t kMaxDashEdges = 1 << 22;
// Edges of one shape's stroke beyond which its round joins and caps are single chords: a path of
// many points each turning a wide round join would otherwise cost up to 2048 edges a point.
constexpr int32_t kMaxRoundEdges = 1 << 22;

// ---- After parsing ----
void resolveGradients(Parser *p);
void fitToViewBox(Parser *p);
void freeImage(ZynSVGImage *image);

}  // namespace zynsvg::detail
