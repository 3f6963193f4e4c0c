/* The outline-to-distance layer of the glyph plug-in: glyph outlines (lines, conics, cubics)
   approximated by circular arcs within a tolerance, contours oriented so that even-odd filling
   becomes non-zero filling, arc lists encoded into a blob of RGBA8 texels (a grid of cells, each
   naming the arcs that can be nearest to its points), and the GLSL texts that read a blob and
   return the signed distance to the outline. Every function is pure CPU code and thread-safe on
   distinct objects. */
#ifndef ARCLIST_ARCLIST_H
#define ARCLIST_ARCLIST_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

typedef int glyphy_bool_t;

typedef struct glyphy_point_t {
  double x, y;
} glyphy_point_t;

/* One endpoint of an arc list: the arc from the previous endpoint to p bulges by d, the tangent
   of a quarter of its signed sweep (0 a straight line, positive bulging to the left of the
   chord's direction, 1 a half circle). d = GLYPHY_INFINITY starts a new contour at p. */
typedef struct glyphy_arc_endpoint_t {
  glyphy_point_t p;
  double d;
} glyphy_arc_endpoint_t;

#define GLYPHY_INFINITY (__builtin_inf())

/* An axis-aligned box; empty when a minimum exceeds its maximum (the cleared state). */
typedef struct glyphy_extents_t {
  double min_x, min_y, max_x, max_y;
} glyphy_extents_t;

typedef struct glyphy_rgba_t {
  uint8_t r, g, b, a;
} glyphy_rgba_t;

/* Receives each endpoint the accumulator emits; returning 0 stops it (unsuccessful). */
typedef glyphy_bool_t (*glyphy_arc_endpoint_accumulator_callback_t)(glyphy_arc_endpoint_t *endpoint,
                                                                    void *user_data);

typedef struct glyphy_arc_accumulator_t glyphy_arc_accumulator_t;

/* ---- Arc accumulator ---- */

/* A new accumulator (tolerance 5e-4, no callback, reset), or null; destroy frees it (null:
 * nothing). */
glyphy_arc_accumulator_t *glyphy_arc_accumulator_create(void);
void glyphy_arc_accumulator_destroy(glyphy_arc_accumulator_t *acc);
/* Forgets the path, the error and the endpoint count and becomes successful again. */
void glyphy_arc_accumulator_reset(glyphy_arc_accumulator_t *acc);
/* The largest distance an arc may keep from the curve it replaces; values that are not positive
   and finite select the smallest tolerance the accumulator works with. */
void glyphy_arc_accumulator_set_tolerance(glyphy_arc_accumulator_t *acc, double tolerance);
void glyphy_arc_accumulator_set_callback(glyphy_arc_accumulator_t *acc,
                                         glyphy_arc_endpoint_accumulator_callback_t callback,
                                         void *user_data);
/* The path: a move starts a contour (emitted with its first segment, so a lone point emits
   nothing); segments of zero length emit nothing; close draws the line back to the contour's
   start. A coordinate that is not finite, or beyond 1e12 in size, makes the accumulator
   unsuccessful; once unsuccessful it emits nothing more until reset. */
void glyphy_arc_accumulator_move_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p);
void glyphy_arc_accumulator_line_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p1);
void glyphy_arc_accumulator_conic_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p1,
                                     const glyphy_point_t *p2);
void glyphy_arc_accumulator_cubic_to(glyphy_arc_accumulator_t *acc, const glyphy_point_t *p1,
                                     const glyphy_point_t *p2, const glyphy_point_t *p3);
void glyphy_arc_accumulator_close_path(glyphy_arc_accumulator_t *acc);
glyphy_bool_t glyphy_arc_accumulator_successful(const glyphy_arc_accumulator_t *acc);
/* The largest deviation of an emitted arc from its curve since the reset. */
double glyphy_arc_accumulator_get_error(const glyphy_arc_accumulator_t *acc);
unsigned int glyphy_arc_accumulator_get_num_endpoints(const glyphy_arc_accumulator_t *acc);

/* ---- Orientation ---- */

/* Reverses the contours whose direction disagrees with their nesting depth, so that the
   non-zero rule fills what the even-odd rule filled: outermost contours keep the filled side on
   their right (on their left with inverse set), each nesting level alternates. 1 when a contour
   was reversed. */
glyphy_bool_t glyphy_outline_winding_from_even_odd(glyphy_arc_endpoint_t *endpoints,
                                                   unsigned int num_endpoints,
                                                   glyphy_bool_t inverse);

/* ---- Blob encoding ---- */

/* Encodes an oriented arc list into at most blob_size texels. The grid covers the extents in
   square cells, at most 63 x 63; distances come back in cell units. faraway bounds (in outline
   units) where exact distances still matter: cells farther than that from every arc only know
   whether they are inside. Outputs: the texels used, the average texel fetches per cell, the
   grid's width and height in cells, and the extents the grid covers (empty, with every count 0,
   when the outline encloses nothing). 1 on success; 0 for non-finite input, a negative
   faraway, or a blob that does not fit (the outputs are then zero). */
glyphy_bool_t glyphy_arc_list_encode_blob(const glyphy_arc_endpoint_t *endpoints,
                                          unsigned int num_endpoints, glyphy_rgba_t *blob,
                                          unsigned int blob_size, double faraway,
                                          double *avg_fetch_achieved, unsigned int *output_len,
                                          unsigned int *nominal_width, unsigned int *nominal_height,
                                          glyphy_extents_t *extents);

/* ---- Extents ---- */

void glyphy_extents_clear(glyphy_extents_t *extents);
void glyphy_extents_add(glyphy_extents_t *extents, const glyphy_point_t *p);
/* Grows extents to hold other (an empty other changes nothing). */
void glyphy_extents_extend(glyphy_extents_t *extents, const glyphy_extents_t *other);
glyphy_bool_t glyphy_extents_is_empty(const glyphy_extents_t *extents);
/* Scales both corners (an empty box stays empty). */
void glyphy_extents_scale(glyphy_extents_t *extents, double x_scale, double y_scale);

/* ---- GLSL ---- */

/* The common text declares `vec4 glyphy_fetch(float offset, vec2 atlas_pos)`, which the host
   defines before it (the texel at an offset into the blob of a glyph placed at atlas_pos), and
   the blob decoding helpers. The SDF text defines
   `float glyphy_sdf(vec2 p, vec2 nominal_size, vec2 atlas_pos)`: the signed distance (negative
   inside) in cell units of the point p of the grid (0..nominal_size). With
   GLYPHY_SDF_PSEUDO_DISTANCE defined, points nearest to a corner get the distance to the
   tangent line of the corner's arc that decides their side, which keeps offset corners sharp. */
const char *glyphy_common_shader_source(void);
const char *glyphy_sdf_shader_source(void);

ZYN_END_DECLS

#endif
