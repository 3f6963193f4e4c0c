// The GLSL side of the blob: decoding its texels and the nearest-arc rule, written once for
// GLSL 1.00 to 4.60 (floats only: no integer operations, a constant loop bound with a break), the
// same steps as the encoder's CPU geometry.
#include "arclist/arclist.h"

namespace {

// Holds the decoder as two GLSL texts, handed out by two C functions. The second text calls the
// functions of the first, so a shader must place this one ahead of it. The shader also has to
// define glyphy_fetch, which is only declared here, and return the texel at an offset with
// channels in 0..1; glyphy_bytes turns them back into whole bytes. The macros under #ifndef can be
// set beforehand, for instance to lower the loop bound. The byte layouts mirror packCell and
// packEndpoint and must change with them.
const char kCommon[] = R"GLSL(
#ifndef GLYPHY_INFINITY
#define GLYPHY_INFINITY 1e9
#endif
#ifndef GLYPHY_MAX_NUM_ENDPOINTS
#define GLYPHY_MAX_NUM_ENDPOINTS 32767
#endif
#define GLYPHY_FLAT_BULGE 1e-5
#define GLYPHY_TIE 1e-5

vec4 glyphy_fetch(float offset, vec2 atlas_pos);

vec4 glyphy_bytes(vec4 t) { return floor(t * 255.0 + 0.5); }

/* A cell texel: where its list starts, how many endpoint texels it has, and 1.0 when the
   cell's centre is inside. */
void glyphy_cell(vec4 t, out float offset, out float count, out float inside) {
  vec4 b = glyphy_bytes(t);
  offset = b.r * 256.0 + b.g;
  float v = b.b * 256.0 + b.a;
  count = floor(v * 0.5);
  inside = v - 2.0 * count;
}

/* An endpoint texel: its point in cells (positions count steps of 1/steps cell) and its bulge
   byte (0 starts a chain). */
vec3 glyphy_endpoint(vec4 t, float steps) {
  vec4 b = glyphy_bytes(t);
  float high = floor(b.g / 16.0);
  return vec3((b.r * 16.0 + high) / steps, ((b.g - high * 16.0) * 256.0 + b.b) / steps, b.a);
}

/* Distance of q to the arc from p0 to p1 of bulge d: (distance, side, pseudo-distance,
   1.0 when nearest to an endpoint). The side is negative on the arc's right. */
vec4 glyphy_arc_distance(vec2 p0, vec2 p1, float d, vec2 q) {
  vec2 c = p1 - p0;
  float len = length(c);
  vec2 u = c / len;
  if (abs(d) < GLYPHY_FLAT_BULGE) {
    float t = dot(q - p0, u);
    float s = u.x * (q.y - p0.y) - u.y * (q.x - p0.x);
    if (t >= 0.0 && t <= len) return vec4(abs(s), s, s, 0.0);
    vec2 e = t < 0.0 ? p0 : p1;
    return vec4(length(q - e), s, s, 1.0);
  }
  float d2 = d * d;
  vec2 n = vec2(-c.y, c.x);
  vec2 mid = (p0 + p1) * 0.5;
  vec2 centre = mid + n * ((d2 - 1.0) / (4.0 * d));
  float r = len * (1.0 + d2) / (4.0 * abs(d));
  vec2 m = mid + n * (d * 0.5);
  vec2 v = q - centre;
  float vl = length(v);
  float cosHalf = (1.0 - d2) / (1.0 + d2);
  if (dot(v, m - centre) >= vl * r * cosHalf) {
    float s = (d > 0.0 ? 1.0 : -1.0) * (vl - r);
    return vec4(abs(vl - r), s, s, 0.0);
  }
  float sinPhi = 2.0 * d / (1.0 + d2);
  float d0 = length(q - p0);
  float d1 = length(q - p1);
  vec2 e;
  vec2 t;
  float dist;
  if (d0 <= d1) {
    e = p0;
    t = vec2(u.x * cosHalf - u.y * sinPhi, u.x * sinPhi + u.y * cosHalf);
    dist = d0;
  } else {
    e = p1;
    t = vec2(u.x * cosHalf + u.y * sinPhi, -u.x * sinPhi + u.y * cosHalf);
    dist = d1;
  }
  float ps = t.x * (q.y - e.y) - t.y * (q.x - e.x);
  return vec4(dist, ps, ps, 1.0);
}

/* The nearer of two candidates; ties prefer an arc's interior, and between corner candidates
   the larger pseudo-distance decides the side. */
vec4 glyphy_nearest(vec4 best, vec4 a) {
  if (a.x < best.x - GLYPHY_TIE) return a;
  if (a.x > best.x + GLYPHY_TIE || best.w < 0.5) return best;
  if (a.w < 0.5 || abs(a.z) > abs(best.z)) return a;
  return best;
}
)GLSL";

// Takes p in cells and answers in cells. Points off the grid use the nearest border cell, and a
// cell with no list yields an infinity of its side's sign. The steps must equal those the
// positions were packed with: a grid 63 cells long gives 65, and 63 * 65 is 4095, the largest
// 12-bit value. A move texel adds no arc but still sets prev, from which the next arc starts.
// GLYPHY_SDF_PSEUDO_DISTANCE changes only the size of corner results, never their sign.
const char kSDF[] = R"GLSL(
float glyphy_sdf(vec2 p, vec2 nominal_size, vec2 atlas_pos) {
  vec2 cell = clamp(floor(p), vec2(0.0), nominal_size - 1.0);
  float offset;
  float count;
  float inside;
  glyphy_cell(glyphy_fetch(cell.y * nominal_size.x + cell.x, atlas_pos), offset, count, inside);
  if (count < 0.5) return inside > 0.5 ? -GLYPHY_INFINITY : GLYPHY_INFINITY;
  float steps = floor(4095.0 / max(nominal_size.x, nominal_size.y));
  vec4 best = vec4(GLYPHY_INFINITY, 1.0, 1.0, 0.0);
  vec2 prev = vec2(0.0);
  for (int i = 0; i < GLYPHY_MAX_NUM_ENDPOINTS; i++) {
    if (float(i) >= count) break;
    vec3 e = glyphy_endpoint(glyphy_fetch(offset + float(i), atlas_pos), steps);
    if (e.z > 0.5)
      best = glyphy_nearest(best, glyphy_arc_distance(prev, e.xy, (e.z - 128.0) / 127.0, p));
    prev = e.xy;
  }
  float size = best.x;
#ifdef GLYPHY_SDF_PSEUDO_DISTANCE
  if (best.w > 0.5) size = abs(best.z);
#endif
  return best.y < 0.0 ? -size : size;
}
)GLSL";

}  // namespace

// Both functions return static text: the pointer stays valid as long as the program runs, and the
// caller must not free it.
extern "C" const char *glyphy_common_shader_source(void) { return kCommon; }
extern "C" const char *glyphy_sdf_shader_source(void) { return kSDF; }
