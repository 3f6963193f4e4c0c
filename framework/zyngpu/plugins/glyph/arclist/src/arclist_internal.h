// What the layer's sources share and its tests reach: the arc geometry (distance of a point to an
// arc, the rule that picks the nearest arc and its side), the blob's texel packing and a small
// growable array over the system allocator.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "arclist/arclist.h"
#include "zynsal/mem.h"

namespace arclist::detail {

// A growable array of trivially copyable values in ZynMem blocks; push reports failure.
template <typename T>
class Vec {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Vec() = default;
  Vec(const Vec &) = delete;
  Vec &operator=(const Vec &) = delete;
  ~Vec() { ZynMem_free(data_); }
  bool reserve(uint64_t n) {
    if (n <= cap_) return true;
    uint64_t cap = cap_ ? cap_ : 16;
    while (cap < n) cap *= 2;
    auto *p = static_cast<T *>(ZynMem_realloc(data_, cap * sizeof(T)));
    if (!p) return false;
    data_ = p;
    cap_ = cap;
    return true;
  }
  bool push(const T &v) {
    if (size_ == cap_ && !reserve(size_ + 1)) return false;
    data_[size_++] = v;
    return true;
  }
  void clear() { size_ = 0; }
  void pop() { --size_; }
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T *data() { return data_; }
  const T *data() const { return data_; }
  T &operator[](uint64_t i) { return data_[i]; }
  const T &operator[](uint64_t i) const { return data_[i]; }
  T &back() { return data_[size_ - 1]; }

 private:
  T *data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t cap_ = 0;
};

struct Arc {
  glyphy_point_t p0, p1;
  double d;
};

// Below this bulge an arc is measured as its chord.
constexpr double kFlatBulge = 1e-5;

// The distance of a point to an arc, and what decides its side. Inside an arc's span (interior)
// the side is the sign of sdist (negative on the arc's right, the filled side); nearest to an
// endpoint, pseudo is the signed distance to the arc's tangent line there.
struct ArcDistance {
  double distance;
  double sdist;
  double pseudo;
  bool endpoint;
};

ArcDistance arcDistance(const Arc &arc, glyphy_point_t q);

// Centre and radius of a bent arc (|d| >= kFlatBulge).
void arcCircle(const Arc &arc, glyphy_point_t *centre, double *radius);

// Folds the arcs' distances into the signed distance of the nearest one. Ties (equal within
// kTie) prefer an arc's interior over an endpoint; between endpoints (a corner), the larger
// |pseudo| decides the side, which is right for convex and reflex corners alike.
class Nearest {
 public:
  static constexpr double kTie = 1e-5;  // as the GLSL text's GLYPHY_TIE
  void add(const ArcDistance &a);
  bool any() const { return have_; }
  // Negative inside; with pseudo, a corner gives its pseudo-distance's size.
  double signedDistance(bool pseudo) const;

 private:
  ArcDistance best_{};
  bool have_ = false;
};

// The largest absolute bulge the encoder keeps; larger sweeps are halved first.
constexpr double kMaxBulge = 1.0;
constexpr int kMaxGrid = 63;
// Endpoint positions are stored in 12 bits: in steps of 1/(4095 / longer side) cell, so the
// whole grid's precision does not depend on its size.
constexpr uint32_t kPositionCodes = 4095;
inline uint32_t stepsPerCell(uint32_t width, uint32_t height) {
  return kPositionCodes / (width > height ? width : height);
}

// Texels of the blob. A cell: the offset of its list (16 bits) in r, g; then its count of
// endpoint texels times 2, plus 1 when the cell's centre is inside, in b, a. An endpoint: x and
// y in steps (12 bits each) in r, g, b; the bulge byte in a: 0 starts a chain at the point,
// otherwise round(d x 127) + 128.
glyphy_rgba_t packCell(uint32_t offset, uint32_t count, bool inside);
void unpackCell(glyphy_rgba_t t, uint32_t *offset, uint32_t *count, bool *inside);
glyphy_rgba_t packEndpoint(uint32_t x, uint32_t y, uint8_t bulge);
void unpackEndpoint(glyphy_rgba_t t, uint32_t steps, double *x, double *y, bool *move, double *d);
uint8_t quantizeBulge(double d);

// Signed area of a closed contour of arcs (positive counter-clockwise).
double contourArea(const Arc *arcs, uint64_t n);
// Whether q lies inside the closed contour (even-odd crossing count over a fine flattening).
bool contourContains(const Arc *arcs, uint64_t n, glyphy_point_t q);
// A point on the arc at its middle.
glyphy_point_t arcMidpoint(const Arc &arc);

}  // namespace arclist::detail
