// Distance-field text: a FreeType face of a built-in font, glyphs encoded as arc-list blobs in
// the atlas on first use, laid out into a vertex buffer and drawn with the distance shader,
// fitted into the viewport and turned by a slow spin.
#include <GL/gl.h>
#include <GL/glext.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <atomic>
#include <cmath>
#include <cstring>

#include "glyph_internal.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/matrix.h"
#include "zynsal/buffer.h"
#include "zynsal/clock.h"
#include "zynsal/hashmap.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/stream.h"

// The built-in font files (the imaging fonts' data target, one copy in the executable).
extern "C" {
extern const uint8_t lumoraFontData2[];  // Roboto-Regular.ttf
extern const uint32_t lumoraFontSize2;
extern const uint8_t lumoraFontData3[];  // Roboto-Bold.ttf
extern const uint32_t lumoraFontSize3;
}

using zyngpu::detail::GlyphAtlas;

namespace {

constexpr const char *kTag = "zyngpu::glyph";
constexpr const char *kProgramTag = "zyngpu::glyphy";
// Upper limit for one encoded glyph; at 4 bytes per texel this is 256 KiB. It is also exactly one
// column of the default atlas, 64 x 1024 texels.
constexpr uint32_t kScratchTexels = 65536;
constexpr double kSqrt2x10 = 14.142135623730951;

// One glyph's entry of the cache: 64 bytes.
struct GlyphInfo {
  // Measures in em are independent of the text size, so one cached record serves any size passed
  // to setText.
  double minX, minY, maxX, maxY;  // ink extents in em
  double advance;                 // in em
  // Non-zero when there is nothing to draw. The advance may still be valid, as for a space.
  int32_t empty;
  // Width and height of the glyph's grid in cells; the shaders use them to find the cell of a
  // pixel.
  uint32_t nominalWidth, nominalHeight;
  uint32_t atlasX, atlasY;
  // Fills the record: five doubles are 40 bytes and six 32-bit fields 24.
  uint32_t reserved;
};
// Records are copied into and out of the cache as raw bytes and checked by their size, so the
// layout must stay fixed and free of pointers.
static_assert(sizeof(GlyphInfo) == 64);

// Four consecutive floats, 16 bytes, read by the vertex shader as one vec4.
struct GlyphVertex {
  float x, y;
  float gx, gy;  // corner | (nominal size | atlas position << 6) << 1
};

// The laid-out text: a growing array of vertices in memory and the GL buffer that it is copied to.
// Changes to the array set dirty, and the next draw uploads the whole array again.
struct DrawBuffer {
  double cursorX = 0, cursorY = 0;
  GlyphVertex *vertices = nullptr;
  uint64_t count = 0, capacity = 0;
  // The ink box encloses the drawn quads; the logical box encloses the advances and line heights,
  // and rendering fits that one into the viewport.
  glyphy_extents_t ink{}, logical{};
  bool dirty = true;
  GLuint buffer = 0;
  bool useVertexArrays = false;
  GLuint vertexArray = 0;
};

// Growable array that keeps its storage between glyphs; only the count is reset.
struct Endpoints {
  glyphy_arc_endpoint_t *items = nullptr;
  uint64_t count = 0, capacity = 0;
};

// Everything needed to turn a glyph index into a cached record. The face and the atlas are
// borrowed from the text object, which releases them; the cache, accumulator, endpoints and
// scratch texels are released through this struct.
struct GlyphFont {
  FT_Face face = nullptr;
  ZynHashmap *cache = nullptr;
  GlyphAtlas *atlas = nullptr;
  glyphy_arc_accumulator_t *accumulator = nullptr;
  Endpoints endpoints;
  glyphy_rgba_t *scratch = nullptr;
  int32_t glyphs = 0;
  // Running sums over the encoded glyphs, divided by their number when the statistics are logged.
  double error = 0, endpointSum = 0, fetches = 0, bytes = 0;
};

// The program, the atlas and the shader parameters. The parameters are sent once, by setUniforms,
// so changing a field later has no effect until that runs again.
struct GlyphState {
  GLuint program = 0;
  GlyphAtlas *atlas = nullptr;
  float debug = 0, contrast = 1, gammaAdjust = 1, outline = 0, outlineThickness = 1, boldness = 0;
  float color[4] = {1, 1, 1, 0.8f};
  float translate[3] = {0, 0, 0};
};

}  // namespace

// The object behind the public handle. The constructor value-initialises it in allocated memory,
// so a GL name, pointer or library that was not created is zero and releaseText can skip it.
struct ZynGPUGlyphText {
  ZynRef *reference;
  GlyphState state;
  DrawBuffer buffer;
  GlyphFont font;
  FT_Library library;
  FT_Face face;
  // A quaternion with the scalar part last.
  float rotation[4];
  double viewScale, translateX, translateY, perspective;
  float spinAxis[3];
  // In radians per millisecond: at 0.001 a full turn takes about 6.3 seconds.
  float spinSpeed;
  int32_t animate;
  int32_t frames;
  uint64_t lastRender;
};

namespace {

// A replacement clock for the whole process; null selects the system layer's monotonic clock.
std::atomic<zyngpu::detail::GlyphClock> gClock{nullptr};
std::atomic<int32_t> gAtlasWidth{0}, gAtlasHeight{0};
// Compositions since the rotation was last brought back to unit length (process-wide).
std::atomic<int32_t> gCompositions{0};

uint64_t nowMillis() {
  // The pointer is loaded once, so that a change on another thread between the test and the call
  // can't lead to calling null.
  const zyngpu::detail::GlyphClock clock = gClock.load();
  return clock ? clock() : ZynClock_monotonicMillis();
}

// ---- Trackball helpers (a virtual sphere of radius 0.5) ----

void crossProduct(const float *a, const float *b, float *out) {
  // The three results are computed before any is stored, so out may be the same array as a or b.
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2],
              z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}

void axisToQuaternion(const float *axis, float angle, float *q) {
  // The axis may have any length, as it is normalised through s. A zero axis gives s = 0 and
  // avoids the division.
  const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const float s = length > 0 ? std::sin(angle / 2) / length : 0;
  q[0] = axis[0] * s, q[1] = axis[1] * s, q[2] = axis[2] * s;
  q[3] = std::cos(angle / 2);
}

float projectToSphere(float x, float y) {
  const float r = 0.5f, d = std::sqrt(x * x + y * y);
  // Near the centre the height is that of the sphere; farther out it follows the hyperbola 0.125 /
  // d, so points outside the sphere get a height too. Both give about 0.354 where they meet, at d
  // = 0.354, so there is no jump.
  if (d < r * 0.70710678118654752f) return std::sqrt(r * r - d * d);
  const float t = r / 1.41421356237309505f;
  return t * t / d;
}

void trackball(float *q, float p1x, float p1y, float p2x, float p2y) {
  // Without movement there is no axis to turn about, so the identity is returned. The constructor
  // uses this case to set the initial rotation.
  if (p1x == p2x && p1y == p2y) {
    q[0] = q[1] = q[2] = 0;
    q[3] = 1;
    return;
  }
  const float p1[3] = {p1x, p1y, projectToSphere(p1x, p1y)};
  const float p2[3] = {p2x, p2y, projectToSphere(p2x, p2y)};
  float axis[3];
  crossProduct(p2, p1, axis);
  const float d[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
  // On a sphere of radius 0.5 a chord of length t spans the angle 2 * asin(t), as the diameter is
  // 1. Points on the hyperbola can be farther apart, so t is limited to the domain of asin.
  float t = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (t > 1) t = 1;
  if (t < -1) t = -1;
  axisToQuaternion(axis, 2 * std::asin(t), q);
}

// q = q1 q2; every 98th composition in the process renormalises the result.
void composeQuaternions(const float *q1, const float *q2, float *q) {
  float cross[3];
  crossProduct(q2, q1, cross);
  const float v[3] = {q1[0] * q2[3] + q2[0] * q1[3] + cross[0],
                      q1[1] * q2[3] + q2[1] * q1[3] + cross[1],
                      q1[2] * q2[3] + q2[2] * q1[3] + cross[2]};
  const float w = q1[3] * q2[3] - (q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2]);
  // Written only after both inputs have been read for the last time, so q may be one of them.
  q[0] = v[0], q[1] = v[1], q[2] = v[2], q[3] = w;
  // Repeated products slowly drift from unit length, which would scale the text. The counter is
  // shared between threads: a failed exchange reloads seen and tries again, so a step is counted
  // once and only the call that wraps it to 0 normalises. Relaxed order is enough because the
  // counter guards no other data.
  int32_t seen = gCompositions.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = seen + 1 >= 98 ? 0 : seen + 1;
    if (gCompositions.compare_exchange_weak(seen, next, std::memory_order_relaxed)) {
      if (next == 0) {
        const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (n > 0) {
          for (int i = 0; i < 4; i++) q[i] /= n;
        }
      }
      return;
    }
  }
}

// ---- FreeType stream over a system-layer stream ----

unsigned long streamRead(FT_Stream s, unsigned long offset, unsigned char *buffer,
                         unsigned long count) {
  auto *stream = static_cast<ZynStream *>(s->descriptor.pointer);
  // FreeType passes an absolute offset. The seek is left out when the stream already stands there,
  // as it does for consecutive reads.
  if (offset != ZynStream_tell(stream) && ZynStream_seek(stream, offset) != 0) {
    return count == 0 ? 1 : 0;  // a seek reports failure as non-zero, a read as a short count
  }
  // A count of 0 is a pure seek for FreeType, where 0 means success.
  if (count == 0) return 0;
  if (count > INT32_MAX) return 0;
  // A partial read is reported as 0 bytes, so FreeType takes it for a failure and doesn't parse a
  // half-filled buffer.
  return ZynStream_readFully(stream, buffer, int64_t(count)) == int64_t(count) ? count : 0;
}

void streamClose(FT_Stream s) {
  // Gives back the reference that openFace took, then frees the record allocated there.
  ZynStream_release(static_cast<ZynStream *>(s->descriptor.pointer));
  ZynMem_free(s);
}

FT_Face openFace(FT_Library library, ZynStream *stream) {
  if (!stream || !ZynStream_isReadable(stream)) return nullptr;
  auto *rec = static_cast<FT_StreamRec *>(ZynMem_calloc(1, sizeof(FT_StreamRec)));
  if (!rec) return nullptr;
  const int64_t size = ZynStream_getSize(stream);
  // A stream of unknown length gets the largest 31-bit value, so that FreeType doesn't refuse
  // reads as lying beyond the end.
  rec->size = size < 0 ? 0x7fffffff : (unsigned long)(size);
  // The face holds a reference of its own, which lets the caller release the stream as soon as
  // this function returns.
  rec->descriptor.pointer = ZynStream_retain(stream);
  rec->read = streamRead;
  rec->close = streamClose;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = rec;
  FT_Face face = nullptr;
  // On failure FreeType closes the stream, which frees the record.
  if (FT_Open_Face(library, &args, 0, &face) != 0) return nullptr;
  return face;
}

// ---- Glyph encoding ----

glyphy_bool_t collectEndpoint(glyphy_arc_endpoint_t *e, void *user) {
  auto *list = static_cast<Endpoints *>(user);
  if (list->count == list->capacity) {
    // Doubling from 256 entries keeps the number of reallocations small.
    const uint64_t capacity = list->capacity ? list->capacity * 2 : 256;
    auto *items = static_cast<glyphy_arc_endpoint_t *>(
        ZynMem_realloc(list->items, capacity * sizeof(glyphy_arc_endpoint_t)));
    // The old array and its count are still intact here. The zero result marks the accumulator as
    // failed, which stops the outline walk at its next step.
    if (!items) return 0;
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = *e;
  return 1;
}

int walkStep(glyphy_arc_accumulator_t *acc) {
  // Converts between two conventions: the accumulator reports success as non-zero, while an
  // outline callback has to return 0 to continue.
  return glyphy_arc_accumulator_successful(acc) ? 0 : 1;
}

glyphy_point_t point(const FT_Vector *v) { return {double(v->x), double(v->y)}; }

bool outlineToArcs(FT_Outline *outline, glyphy_arc_accumulator_t *acc) {
  // Walks the outline with the accumulator as user data; the arcs come out through the callback
  // set by encodeGlyph. A step that fails ends the walk early.
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector *to, void *u) {
    auto *a = static_cast<glyphy_arc_accumulator_t *>(u);
    // Closes the contour before, if there is one: FreeType has no callback for the end of a
    // contour.
    glyphy_arc_accumulator_close_path(a);
    const glyphy_point_t p = point(to);
    glyphy_arc_accumulator_move_to(a, &p);
    return walkStep(a);
  };
  funcs.line_to = [](const FT_Vector *to, void *u) {
    auto *a = static_cast<glyphy_arc_accumulator_t *>(u);
    const glyphy_point_t p = point(to);
    glyphy_arc_accumulator_line_to(a, &p);
    return walkStep(a);
  };
  funcs.conic_to = [](const FT_Vector *c, const FT_Vector *to, void *u) {
    auto *a = static_cast<glyphy_arc_accumulator_t *>(u);
    const glyphy_point_t p1 = point(c), p2 = point(to);
    glyphy_arc_accumulator_conic_to(a, &p1, &p2);
    return walkStep(a);
  };
  funcs.cubic_to = [](const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *u) {
    auto *a = static_cast<glyphy_arc_accumulator_t *>(u);
    const glyphy_point_t p1 = point(c1), p2 = point(c2), p3 = point(to);
    glyphy_arc_accumulator_cubic_to(a, &p1, &p2, &p3);
    return walkStep(a);
  };
  const FT_Error error = FT_Outline_Decompose(outline, &funcs, acc);
  glyphy_arc_accumulator_close_path(acc);
  // Success is checked again after the walk, because closing the last contour can itself emit an
  // endpoint and fail.
  return error == 0 && glyphy_arc_accumulator_successful(acc);
}

// Turns one glyph into a blob in the atlas and fills in its record. The record starts as empty
// with advance 0, and empty is cleared only as the last step, so an early return leaves nothing
// that would be drawn.
void encodeGlyph(GlyphFont *font, FT_UInt index, GlyphInfo *info) {
  std::memset(info, 0, sizeof(*info));
  info->empty = 1;
  FT_Face face = font->face;
  // Unscaled, unhinted design units: the result then depends on the font alone and can be drawn at
  // any size.
  const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP |
                         FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_LINEAR_DESIGN | FT_LOAD_NO_AUTOHINT;
  // A glyph that exists only as a bitmap loads without an error, so the format is checked too.
  if (FT_Load_Glyph(face, index, flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to load glyph %u as an outline", index);
    return;
  }
  const double upem = face->units_per_EM;
  const double tolerance = upem / 2048;
  glyphy_arc_accumulator_reset(font->accumulator);
  glyphy_arc_accumulator_set_tolerance(font->accumulator, tolerance);
  // Starts a new list in the existing storage; the accumulator is reset for the same reason, as it
  // would otherwise carry over the previous glyph's error and count.
  font->endpoints.count = 0;
  glyphy_arc_accumulator_set_callback(font->accumulator, collectEndpoint, &font->endpoints);
  if (!outlineToArcs(&face->glyph->outline, font->accumulator)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to approximate glyph %u with arcs", index);
    return;
  }
  // The sign of the distance depends on the contours' directions, so they are put in order before
  // encoding.
  glyphy_outline_winding_from_even_odd(font->endpoints.items, unsigned(font->endpoints.count), 0);
  double fetches = 0;
  unsigned length = 0, nominalWidth = 0, nominalHeight = 0;
  glyphy_extents_t extents;
  // Fails when the blob would need more than the scratch space. The distance limit, upem /
  // kSqrt2x10, is about 7 percent of the em.
  if (!glyphy_arc_list_encode_blob(font->endpoints.items, unsigned(font->endpoints.count),
                                   font->scratch, kScratchTexels, upem / kSqrt2x10, &fetches,
                                   &length, &nominalWidth, &nominalHeight, &extents)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to encode glyph %u", index);
    return;
  }
  // From font units to em: with 2,048 units an advance of 1024 becomes 0.5, which moves the cursor
  // by 10 at size 20.
  glyphy_extents_scale(&extents, 1 / upem, 1 / upem);
  info->advance = double(face->glyph->metrics.horiAdvance) / upem;
  // Counted before the test for empty extents, so a space is part of the averages as well.
  font->glyphs++;
  // Stored relative to the tolerance, which lets the log show it as a percentage.
  font->error += glyphy_arc_accumulator_get_error(font->accumulator) / tolerance;
  font->endpointSum += glyphy_arc_accumulator_get_num_endpoints(font->accumulator);
  font->fetches += fetches;
  font->bytes += 4.0 * length;
  if (glyphy_extents_is_empty(&extents)) return;
  uint32_t ax = 0, ay = 0;
  // When the atlas is full the glyph stays empty but keeps its advance: the text shows a gap and
  // the following glyphs keep their places.
  if (zyngpu::detail::glyphAtlasAlloc(font->atlas, font->scratch, length, &ax, &ay) != 0) return;
  info->minX = extents.min_x;
  info->minY = extents.min_y;
  info->maxX = extents.max_x;
  info->maxY = extents.max_y;
  info->nominalWidth = nominalWidth;
  info->nominalHeight = nominalHeight;
  info->atlasX = ax;
  info->atlasY = ay;
  info->empty = 0;
}

void lookupGlyph(GlyphFont *font, FT_UInt index, GlyphInfo *info) {
  // The key is the glyph index and not the character, so characters that share a glyph, such as
  // those the font lacks, share one entry and one blob.
  const uint32_t key = index;
  int32_t created = 0;
  ZynHashmapEntry *entry =
      font->cache ? ZynHashmap_insert(font->cache, &key, 4, &created) : nullptr;
  // Without a cache entry the glyph is still encoded and drawn, but it takes new atlas space
  // whenever it is used.
  if (!entry) {
    encodeGlyph(font, index, info);
    return;
  }
  if (created) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "loading glyph for \\u%x", index);
    encodeGlyph(font, index, info);
    // Failed glyphs are stored too, as empty records, so they are not tried and logged again on
    // later use.
    ZynHashmapEntry_setValue(font->cache, entry, info, int32_t(sizeof(*info)));
    return;
  }
  uint64_t length = 0;
  const void *value = ZynHashmapEntry_getValue(entry, &length);
  if (!value || length != sizeof(GlyphInfo)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag,
                 "found invalid previous record for glyph %d (expected %lu, got %lu)", int(index),
                 (unsigned long)sizeof(GlyphInfo), (unsigned long)length);
    // The entry is left as it is and the result goes to the caller only.
    encodeGlyph(font, index, info);
    return;
  }
  std::memcpy(info, value, sizeof(*info));
}

void logStatistics(const GlyphFont *font) {
  const double n = font->glyphs;
  ZynLog_print(ZYN_LOG_INFO, kTag,
               "%3d glyphs; avg num endpoints%6.2f; avg error%5.1f%%; avg tex fetch%5.2f; avg "
               "%5.2fkb per glyph",
               font->glyphs, font->endpointSum / n, 100 * font->error / n, font->fetches / n,
               font->bytes / 1024 / n);
}

// ---- Draw buffer ----

bool addVertex(DrawBuffer *b, const GlyphVertex &v) {
  if (b->count == b->capacity) {
    const uint64_t capacity = b->capacity ? b->capacity * 2 : 64;
    auto *items =
        static_cast<GlyphVertex *>(ZynMem_realloc(b->vertices, capacity * sizeof(GlyphVertex)));
    // The old array stays valid when growing fails, so the vertices added so far can still be
    // drawn.
    if (!items) return false;
    b->vertices = items;
    b->capacity = capacity;
  }
  b->vertices[b->count++] = v;
  return true;
}

void clearBuffer(DrawBuffer *b) {
  // Keeps the allocated vertices for the next text. The dirty flag makes the next draw replace the
  // contents of the GL buffer too.
  b->count = 0;
  b->cursorX = b->cursorY = 0;
  glyphy_extents_clear(&b->ink);
  glyphy_extents_clear(&b->logical);
  b->dirty = true;
}

void addGlyph(DrawBuffer *b, double size, const GlyphInfo &g) {
  // Two triangles that share the diagonal; c[0] selects the right edge and c[1] the upper edge of
  // the ink box.
  static const int kCorners[6][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto &c : kCorners) {
    GlyphVertex v;
    v.x = float(b->cursorX + size * (c[0] ? g.maxX : g.minX));
    // Font y grows upwards and layout y downwards, so the scaled extent is subtracted from the
    // baseline.
    v.y = float(b->cursorY - size * (c[1] ? g.maxY : g.minY));
    // Packs three values into one float. Width 10 in atlas column 3 gives 10 + 3 * 64 = 202,
    // doubled 404, and 405 at the right edge. The nominal size has to stay below 64 to keep clear
    // of the position. Floats hold whole numbers exactly up to 2^24; the default atlas needs at
    // most 16383.
    v.gx = float(c[0] | (g.nominalWidth | g.atlasX << 6) << 1);
    v.gy = float(c[1] | (g.nominalHeight | g.atlasY << 6) << 1);
    if (!addVertex(b, v)) return;
    const glyphy_point_t p{v.x, v.y};
    glyphy_extents_add(&b->ink, &p);
  }
}

double layOut(ZynGPUGlyphText *t, const char *utf8, double size) {
  DrawBuffer *b = &t->buffer;
  // The cursor's y is the baseline, so it moves down by one line before the first glyph. A second
  // text therefore starts a line lower, but at the x where the previous one ended.
  b->cursorY += size;
  // Line feeds return to the x where this call began, not to 0.
  const double lineStart = b->cursorX;
  // Follows whichever coordinate moved last, y after a line feed and x after a glyph, and becomes
  // the return value.
  double pen = b->cursorY;
  const auto *p = reinterpret_cast<const unsigned char *>(utf8);
  bool ended = false;
  while (*p && !ended) {
    uint32_t ch;
    const unsigned c = *p;
    // Decodes UTF-8 by the lead byte: C3 A9 gives 3 << 6 | 0x29 = E9, and E2 82 AC gives 20AC.
    if (c < 0x80) {
      ch = c;
      p++;
    } else if (c <= 0xDF) {
      ch = c & 0x1F;
      p++;
      if (*p) {
        ch = ch << 6 | (*p & 0x3F);
        p++;
      } else {
        // The text ended inside a sequence. The pointer stays on the terminator and is not moved
        // past it; what has been decoded so far is still laid out, then the loop stops.
        ended = true;
      }
    } else if (c <= 0xEF) {
      ch = c & 0x0F;
      p++;
      for (int k = 0; k < 2 && !ended; k++) {
        if (*p) {
          ch = ch << 6 | (*p & 0x3F);
          p++;
        } else {
          ended = true;
        }
      }
    } else {
      p++;  // four-byte sequences are not decoded: their bytes are skipped one at a time
      continue;
    }
    if (ch == '\n') {
      b->cursorY += size;
      b->cursorX = lineStart;
      pen = b->cursorY;
      continue;
    }
    GlyphInfo info;
    // A character that the font doesn't map has index 0, the font's missing-glyph shape.
    lookupGlyph(&t->font, FT_Get_Char_Index(t->face, ch), &info);
    // An empty glyph adds no vertices but still widens the logical box and moves the cursor below.
    if (!info.empty) addGlyph(b, size, info);
    // The logical box of a glyph reaches from one text size above the baseline down to it, and
    // across by the advance. It doesn't depend on the shape, so the fit changes with the amount of
    // text and not with which letters it has.
    const glyphy_point_t a{b->cursorX, b->cursorY - size};
    const glyphy_point_t e{b->cursorX + size * info.advance, b->cursorY};
    glyphy_extents_add(&b->logical, &a);
    glyphy_extents_add(&b->logical, &e);
    b->cursorX += size * info.advance;
    pen = b->cursorX;
  }
  b->dirty = true;
  return pen;
}

void drawBuffer(DrawBuffer *b) {
  GLint program = 0;
  // Draws with whatever program is current, so the caller has to select it first.
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // Bound before the buffer and the attribute are set, because the vertex array object records
  // them; core profiles don't draw without one.
  if (b->useVertexArrays) glBindVertexArray(b->vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, b->buffer);
  // Unchanged text is drawn from the buffer already on the GPU.
  if (b->dirty) {
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b->count * sizeof(GlyphVertex)), b->vertices,
                 GL_STATIC_DRAW);
    b->dirty = false;
  }
  // The location is -1 when the program has no such active attribute; then nothing is drawn.
  const GLint location = glGetAttribLocation(GLuint(program), "a_glyph_vertex");
  if (location >= 0 && b->count > 0) {
    glEnableVertexAttribArray(GLuint(location));
    // The null pointer means offset 0 in the buffer bound above, so that binding has to be in
    // place here.
    glVertexAttribPointer(GLuint(location), 4, GL_FLOAT, GL_FALSE, sizeof(GlyphVertex), nullptr);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(b->count));
    glDisableVertexAttribArray(GLuint(location));
  }
  // Leaves no buffer or vertex array bound, so that later GL calls can't change them by accident.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (b->useVertexArrays) glBindVertexArray(0);
}

// ---- Program ----

const char kDesktopHeader[] = "#define HAVE_STANDARD_DERIVATIVES 1\n";
// GLSL ES 3.00 has derivatives without the extension.
const char kESHeader[] =
    "#ifdef GL_OES_standard_derivatives\n"
    "#extension GL_OES_standard_derivatives : enable\n"
    "#define HAVE_STANDARD_DERIVATIVES 1\n"
    "#endif\n"
    "#if __VERSION__ >= 300\n"
    "#ifndef HAVE_STANDARD_DERIVATIVES\n"
    "#define HAVE_STANDARD_DERIVATIVES 1\n"
    "#endif\n"
    "#endif\n"
    "precision highp float;\n"
    "precision highp int;\n";

// Undoes the packing of addGlyph: 405 gives bits 202 and corner 1, then atlas column 3 and width
// 10. The corner times the nominal size makes v_glyph.xy run from 0 to 10 across the quad, in grid
// cells. The bits are equal at all corners of a glyph, so interpolation leaves them constant. The
// translation is added after the matrix and is therefore in clip space.
const char kVertexText[] = R"GLSL(
uniform mat4 u_MVP;
uniform vec3 u_translate;
DECL_IN vec4 a_glyph_vertex;
DECL_VARYING vec4 v_glyph;

void main() {
  vec2 glyph_bits = floor(a_glyph_vertex.zw * 0.5);
  vec2 corner = a_glyph_vertex.zw - 2.0 * glyph_bits;
  vec2 atlas_pos = floor(glyph_bits / 64.0);
  vec2 nominal = glyph_bits - 64.0 * atlas_pos;
  v_glyph = vec4(corner * nominal, glyph_bits);
  gl_Position = u_MVP * vec4(a_glyph_vertex.xy, 0.0, 1.0) + vec4(u_translate, 0.0);
}
)GLSL";

// The counterpart of the row layout written by glyphAtlasAlloc. Offset 130 in an item 64 wide is
// column 2 of row 2, counted from the blob's origin; adding 0.5 aims at the texel's centre, so
// rounding can't pick a neighbour.
const char kAtlasFetchText[] = R"GLSL(
uniform sampler2D u_atlas_tex;
uniform vec4 u_atlas_info;

vec4 glyphy_fetch(float offset, vec2 atlas_pos) {
  vec2 item = u_atlas_info.zw;
  vec2 texel = atlas_pos * item + vec2(mod(offset, item.x), floor(offset / item.x)) + 0.5;
#if defined(ZYNGPU_GLSL_VERSION) && (ZYNGPU_GLSL_VERSION >= 130)
  return texture(u_atlas_tex, texel / u_atlas_info.xy);
#else
  return texture2D(u_atlas_tex, texel / u_atlas_info.xy);
#endif
}
)GLSL";

// A macro affects only the text after it, so buildProgram places this ahead of the distance
// source.
const char kPseudoDistance[] = "#define GLYPHY_SDF_PSEUDO_DISTANCE 1\n";

// Adding 0.5 before floor recovers the whole number even if interpolation gives 201.9999 for 202.
// The distance is negative inside and measured in grid units; dividing by the size of a pixel
// makes the soft edge about 1.5 pixels wide at any scale. The factor 0.7071 makes the two
// derivatives an average: two of length a give a. On the outline alpha is 0.5, or 0.4 with the
// default colour, and beyond one pixel outside the fragment is discarded.
const char kFragmentText[] = R"GLSL(
uniform float u_debug;
uniform float u_contrast;
uniform float u_gamma_adjust;
uniform float u_outline;
uniform float u_outline_thickness;
uniform float u_boldness;
uniform vec4 u_color;
DECL_VARYING vec4 v_glyph;

void main() {
  vec2 p = v_glyph.xy;
  vec2 glyph_bits = floor(v_glyph.zw + 0.5);
  vec2 atlas_pos = floor(glyph_bits / 64.0);
  vec2 nominal = glyph_bits - 64.0 * atlas_pos;
  float gsdist = glyphy_sdf(p, nominal, atlas_pos);
#ifdef HAVE_STANDARD_DERIVATIVES
  /* The size of a pixel in grid units. */
  float pixel = length(vec2(length(dFdx(p)), length(dFdy(p)))) * 0.70710678;
#else
  float pixel = 0.00001;
#endif
  float sdist = gsdist / pixel * u_contrast;
  if (u_debug < 0.5) {
    sdist -= u_boldness * 10.0;
    if (u_outline > 0.5) sdist = abs(sdist) - u_outline_thickness * 0.5;
    if (sdist > 1.0) discard;
    float alpha = smoothstep(-0.75, 0.75, -sdist);
    if (u_gamma_adjust != 1.0) alpha = pow(alpha, 1.0 / u_gamma_adjust);
    FRAGMENTOUTPUT = vec4(u_color.rgb, u_color.a * alpha);
    return;
  }
  /* Diagnostics: inside light red, the outline red, the distance field in green bands, the
     arc endpoints as green points, the cell's endpoint count in blue. */
  vec4 color = vec4(0.0, 0.0, 0.0, 1.0);
  if (sdist <= 0.0) color.r = 1.0, color.g = 0.7, color.b = 0.7;
  color.r = max(color.r, 1.0 - smoothstep(0.0, 1.5, abs(sdist)));
  color.g = max(color.g, 0.5 + 0.5 * cos(gsdist * 6.2831853));
  float offset;
  float count;
  float inside;
  vec2 cell = clamp(floor(p), vec2(0.0), nominal - 1.0);
  glyphy_cell(glyphy_fetch(cell.y * nominal.x + cell.x, atlas_pos), offset, count, inside);
  float steps = floor(4095.0 / max(nominal.x, nominal.y));
  for (int i = 0; i < GLYPHY_MAX_NUM_ENDPOINTS; i++) {
    if (float(i) >= count) break;
    vec3 e = glyphy_endpoint(glyphy_fetch(offset + float(i), atlas_pos), steps);
    if (length(e.xy - p) < 2.0 * pixel) color.g = 1.0;
  }
  color.b = max(color.b, count / 32.0);
  FRAGMENTOUTPUT = color;
}
)GLSL";

GLuint compile(GLenum type, const char *header, int32_t count, const char *const *bodies) {
  // Returns a compiled shader owned by the caller, or 0 with the log printed and the shader
  // deleted.
  const GLuint shader = glCreateShader(type);
  if (!shader) return 0;
  const char *headers[] = {header};
  if (ZynGPU_compileShader(shader, type, 1, headers, nullptr, count, bodies, nullptr) != 0) {
    ZynGPU_logShaderInfo(shader);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint buildProgram() {
  // A result of 2 selects the ES header, which adds the default precision that ES fragment shaders
  // need for floats.
  const bool es = ZynGPU_getGLVersion(nullptr) == 2;
  const char *header = es ? kESHeader : kDesktopHeader;
  const char *vertexBodies[] = {kVertexText};
  // The order matters, as GLSL needs a function declared before it is called: the fetch comes
  // first, and the main function, which calls into the others, last.
  const char *fragmentBodies[] = {kAtlasFetchText, glyphy_common_shader_source(), kPseudoDistance,
                                  glyphy_sdf_shader_source(), kFragmentText};
  const GLuint vs = compile(GL_VERTEX_SHADER, header, 1, vertexBodies);
  // Skipped when the vertex shader failed, so at most one shader is left to delete.
  const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, header, 5, fragmentBodies) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // The program keeps the shaders it needs; they go with it.
  glDeleteShader(vs);
  // An attached shader is only marked for deletion and stays alive with the program, so the
  // program's end frees it.
  glDeleteShader(fs);
  if (linked != GL_TRUE) {
    ZynLog_print(ZYN_LOG_WARNING, kProgramTag, "Program (%d, %d) failed to link\n", int(vs),
                 int(fs));
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // Zeroed and one byte longer than reported, so the text is terminated even when GL gives no
    // log.
    char *log = static_cast<char *>(ZynMem_calloc(1, uint64_t(length > 0 ? length : 0) + 1));
    if (log && length > 0) glGetProgramInfoLog(program, length, nullptr, log);
    ZynLog_print(ZYN_LOG_WARNING, kProgramTag, "ERROR MESSAGE:\n%s\n", log ? log : "");
    ZynMem_free(log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Uniform values are kept in the program object, so one call at creation is enough and render
// sends only the matrix.
void setUniforms(ZynGPUGlyphText *t) {
  const GLuint p = t->state.program;
  const GlyphAtlas *atlas = t->state.atlas;
  // The glUniform calls act on the current program, so it is selected first.
  glUseProgram(p);
  glUniform4f(glGetUniformLocation(p, "u_atlas_info"), float(atlas->width), float(atlas->height),
              float(atlas->itemWidth), float(atlas->itemHeightQuantum));
  // A sampler takes the index of the unit and not its GL name, hence the subtraction.
  glUniform1i(glGetUniformLocation(p, "u_atlas_tex"), GLint(atlas->unit - GL_TEXTURE0));
  const struct {
    const char *uniform, *name;
    float value;
  } floats[] = {{"u_debug", "debug", t->state.debug},
                {"u_contrast", "contrast", t->state.contrast},
                {"u_gamma_adjust", "gamma_adjust", t->state.gammaAdjust},
                {"u_outline", "outline", t->state.outline},
                {"u_outline_thickness", "outline_thickness", t->state.outlineThickness},
                {"u_boldness", "boldness", t->state.boldness}};
  for (const auto &f : floats) {
    glUniform1f(glGetUniformLocation(p, f.uniform), f.value);
    ZynLog_print(ZYN_LOG_INFO, kProgramTag, "Setting %s to %g", f.name, double(f.value));
  }
  const float *c = t->state.color;
  glUniform4fv(glGetUniformLocation(p, "u_color"), 1, c);
  ZynLog_print(ZYN_LOG_INFO, kProgramTag, "Setting %s to (%g,%g,%g,%g)", "color", double(c[0]),
               double(c[1]), double(c[2]), double(c[3]));
  const float *tr = t->state.translate;
  glUniform3fv(glGetUniformLocation(p, "u_translate"), 1, tr);
  ZynLog_print(ZYN_LOG_INFO, kProgramTag, "Setting %s to (%g,%g,%g)", "translate", double(tr[0]),
               double(tr[1]), double(tr[2]));
}

// ---- Life cycle ----

void releaseText(ZynRef *, void *context) {
  // Runs when the last reference goes, and also when creation fails halfway, so it deals with
  // objects that were never made. It deletes GL names and needs the text's context to be current.
  auto *t = static_cast<ZynGPUGlyphText *>(context);
  DrawBuffer *b = &t->buffer;
  if (b->buffer) glDeleteBuffers(1, &b->buffer);
  if (b->vertexArray) glDeleteVertexArrays(1, &b->vertexArray);
  ZynMem_free(b->vertices);
  GlyphFont *f = &t->font;
  glyphy_arc_accumulator_destroy(f->accumulator);
  ZynMem_free(f->endpoints.items);
  ZynMem_free(f->scratch);
  if (f->cache) ZynHashmap_release(f->cache);
  zyngpu::detail::glyphAtlasDestroy(t->state.atlas);
  if (t->state.program) glDeleteProgram(t->state.program);
  // Before the library, which owns the face's memory; closing the face also gives back its font
  // stream.
  if (t->face) FT_Done_Face(t->face);
  if (t->library) FT_Done_FreeType(t->library);
  // The object was built in allocated memory with placement new, so its destructor is called by
  // hand before the block is freed.
  t->~ZynGPUGlyphText();
  ZynMem_free(t);
}

}  // namespace

namespace zyngpu::detail {

// The returned record is static and must not be freed. Names are compared exactly, case included,
// and an unknown one gives null.
const GlyphFontFile *glyphBuiltinFont(const char *name) {
  // The sizes are data of another object file: read at the first call.
  static const GlyphFontFile files[2] = {{"Roboto-Regular.ttf", lumoraFontData2, lumoraFontSize2},
                                         {"Roboto-Bold.ttf", lumoraFontData3, lumoraFontSize3}};
  if (!name) return nullptr;
  if (std::strcmp(name, "sans") == 0 || name[0] == 0) return &files[0];
  if (std::strcmp(name, "sans-bold") == 0 || std::strcmp(name, "bold") == 0) return &files[1];
  return nullptr;
}

void *glyphOpenFace(void *library, ZynStream *stream) {
  return openFace(static_cast<FT_Library>(library), stream);
}

// Returns the previous clock, so the caller can put it back afterwards.
GlyphClock setGlyphClock(GlyphClock clock) { return gClock.exchange(clock); }

void setGlyphAtlasSize(int32_t width, int32_t height) {
  // Read when a text is created: existing atlases keep their size, and values of 0 or less select
  // the default.
  gAtlasWidth = width;
  gAtlasHeight = height;
}

void glyphTextState(const ZynGPUGlyphText *t, GlyphTextState *out) {
  // Cleared first, so a null text yields a state of zeros.
  std::memset(out, 0, sizeof(*out));
  if (!t) return;
  const DrawBuffer &b = t->buffer;
  const double ink[4] = {b.ink.min_x, b.ink.min_y, b.ink.max_x, b.ink.max_y};
  const double logical[4] = {b.logical.min_x, b.logical.min_y, b.logical.max_x, b.logical.max_y};
  std::memcpy(out->ink, ink, sizeof ink);
  std::memcpy(out->logical, logical, sizeof logical);
  out->cursorX = b.cursorX;
  out->cursorY = b.cursorY;
  out->vertices = b.count;
  std::memcpy(out->rotation, t->rotation, sizeof t->rotation);
  out->frames = t->frames;
  out->program = t->state.program;
  out->texture = t->state.atlas ? t->state.atlas->texture : 0;
  out->vertexBuffer = b.buffer;
  out->vertexArray = b.vertexArray;
  out->cachedGlyphs = t->font.cache ? ZynHashmap_count(t->font.cache) : 0;
  out->unitsPerEm = t->face ? t->face->units_per_EM : 0;
}

}  // namespace zyngpu::detail

extern "C" {

ZynGPUGlyphText *ZynGPUGlyphText_new(void) {
  // Checked before any other GL call, since those need a current context.
  if (ZynGPU_getGLVersion(nullptr) == 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "no GL context is current: no glyph text");
    return nullptr;
  }
  void *block = ZynMem_calloc(1, sizeof(ZynGPUGlyphText));
  if (!block) return nullptr;
  auto *t = new (block) ZynGPUGlyphText{};
  // From here on the reference owns the object. Until it exists the block is freed by hand;
  // afterwards failures go through fail, and releaseText undoes whatever has been made.
  t->reference = ZynRef_new(t, releaseText, t);
  if (!t->reference) {
    t->~ZynGPUGlyphText();
    ZynMem_free(block);
    return nullptr;
  }
  t->viewScale = 1;
  t->perspective = 4;
  t->spinAxis[2] = 1;
  t->spinSpeed = 0.001f;
  t->animate = 1;
  trackball(t->rotation, 0, 0, 0, 0);
  // A zeroed box would count as a point at the origin and be included in the text's extent;
  // clearing marks it as empty.
  glyphy_extents_clear(&t->buffer.ink);
  glyphy_extents_clear(&t->buffer.logical);

  auto fail = [&]() -> ZynGPUGlyphText * {
    ZynRef_release(t->reference);
    return nullptr;
  };
  // The atlas takes over the unit that is active when it is created, so this settles that it is
  // unit 0.
  glActiveTexture(GL_TEXTURE0);
  t->state.program = buildProgram();
  if (!t->state.program) return fail();
  const int32_t w = gAtlasWidth.load(), h = gAtlasHeight.load();
  // Items of 64 texels and a quantum of 8 rows divide the default 2048 x 1024 into 32 columns of
  // 128 places, which fit into the packed vertex.
  t->state.atlas = zyngpu::detail::glyphAtlasCreate(w > 0 ? w : 2048, h > 0 ? h : 1024, 64, 8);
  if (!t->state.atlas) return fail();

  if (FT_Init_FreeType(&t->library) != 0) {
    // Makes sure that releaseText doesn't close a library that failed to open.
    t->library = nullptr;
    ZynLog_print(ZYN_LOG_ERROR, kTag, "FreeType failed to initialise");
    return fail();
  }
  const zyngpu::detail::GlyphFontFile *file = zyngpu::detail::glyphBuiltinFont("sans");
  ZynStream *stream = ZynStream_newMemory(file->data, file->size);
  t->face = stream ? openFace(t->library, stream) : nullptr;
  // An opened face keeps the stream through its own reference, so the local one is no longer
  // needed.
  ZynStream_release(stream);
  if (!t->face) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "no face in the built-in font %s", file->file);
    return fail();
  }

  GlyphFont *f = &t->font;
  f->face = t->face;
  f->atlas = t->state.atlas;
  f->cache = ZynHashmap_new();
  f->accumulator = glyphy_arc_accumulator_create();
  f->scratch = static_cast<glyphy_rgba_t *>(ZynMem_alloc(kScratchTexels * sizeof(glyphy_rgba_t)));
  // The cache is not tested here because lookupGlyph works without one; the accumulator and the
  // scratch space can't be replaced.
  if (!f->accumulator || !f->scratch) return fail();
  DrawBuffer *b = &t->buffer;
  b->useVertexArrays = ZynGPU_glUsesVertexArrays() != 0;
  if (b->useVertexArrays) glGenVertexArrays(1, &b->vertexArray);
  glGenBuffers(1, &b->buffer);
  if (ZynGPU_checkGLError("glyph vertex buffer") > 0) return fail();
  // The first frame turns by the time since this moment, not since the clock's origin.
  t->lastRender = nowMillis();
  // Encodes four different glyphs, h, e, l and o, so the statistics logged next have something to
  // divide by.
  layOut(t, "hello", 20);
  logStatistics(f);
  setUniforms(t);
  return t;
}

void ZynGPUGlyphText_delete(ZynGPUGlyphText *text) {
  if (text) ZynRef_release(text->reference);
}

double ZynGPUGlyphText_setText(ZynGPUGlyphText *text, const char *utf8, double size) {
  if (!text) return 0;
  if (!utf8) {
    clearBuffer(&text->buffer);
    return 0;
  }
  return layOut(text, utf8, size);
}

int ZynGPUGlyphText_useProgram(ZynGPUGlyphText *text) {
  if (!text) return -1;
  glUseProgram(text->state.program);
  return 0;
}

int ZynGPUGlyphText_render(ZynGPUGlyphText *t) {
  if (!t) return -1;
  glUseProgram(t->state.program);
  ZynGPU_checkGLError("glyph use program");
  const uint64_t now = nowMillis();
  // The angle follows elapsed time and not the number of frames: 16 ms at the default speed turn
  // the text by 0.016 radians.
  if (t->animate) {
    float increment[4];
    axisToQuaternion(t->spinAxis, float(double(now - t->lastRender) * t->spinSpeed), increment);
    float rotated[4];
    composeQuaternions(increment, t->rotation, rotated);
    std::memcpy(t->rotation, rotated, sizeof rotated);
    t->frames++;
  }
  // Updated even while the animation is off, so switching it on doesn't make the text jump by the
  // time that has passed.
  t->lastRender = now;

  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const double w = viewport[2], h = viewport[3];
  float m[16];
  ZynGPU_matrixScale(m, nullptr, float(t->viewScale), float(t->viewScale), 1);
  ZynGPU_matrixTranslate(m, m, float(t->translateX), float(t->translateY), 0);
  // Chooses the frustum so that one unit is one pixel at the text's plane. For 1024 x 1024: near
  // is 256, f is 1/6 and the half width at the near plane 170.7; at distance 512 + 256 = 768 that
  // grows threefold to 512, half the viewport. The depth range is d long with the text in its
  // middle.
  const double d = std::fmax(w, h), nearPlane = d / t->perspective;
  const double f = nearPlane / (2 * nearPlane + d);
  ZynGPU_matrixFrustum(m, m, float(-w * f), float(w * f), float(-h * f), float(h * f),
                       float(nearPlane), float(nearPlane + d));
  ZynGPU_matrixTranslate(m, m, 0, 0, float(-(d / 2 + nearPlane)));
  float rotation[16];
  ZynGPU_matrixFromQuaternion(rotation, t->rotation);
  ZynGPU_matrixMultiply(m, rotation, m);
  // Layout y grows downwards and GL's upwards.
  ZynGPU_matrixScale(m, m, 1, -1, 1);
  const glyphy_extents_t &logical = t->buffer.logical;
  if (!glyphy_extents_is_empty(&logical)) {
    const double lw = logical.max_x - logical.min_x, lh = logical.max_y - logical.min_y;
    // The tighter direction decides, and 10 percent is left free. A box without width and height
    // gives infinity, and then the scale is left out.
    const double k = 0.9 * std::fmin(w / lw, h / lh);
    if (std::isfinite(k)) ZynGPU_matrixScale(m, m, float(k), float(k), 1);
    // Moves the middle of the logical box to the origin, so the text is centred and turns about
    // its own middle.
    ZynGPU_matrixTranslate(m, m, float(-(logical.min_x + logical.max_x) / 2),
                           float(-(logical.min_y + logical.max_y) / 2), 0);
  }
  glUniformMatrix4fv(glGetUniformLocation(t->state.program, "u_MVP"), 1, GL_FALSE, m);
  ZynGPU_checkGLError("glyph set matrix");
  glEnable(GL_BLEND);
  // Alpha has its own source factor of 1 so that coverage adds up properly: 0.8 over a clear pixel
  // stores 0.8, where the colour's factor would store 0.64.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // Bound again for each frame, since other code may have changed the texture or the active unit
  // in between.
  zyngpu::detail::glyphAtlasBind(t->state.atlas);
  drawBuffer(&t->buffer);
  return 0;
}

}  // extern "C"
