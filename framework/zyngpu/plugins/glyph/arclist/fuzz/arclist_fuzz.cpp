// Arbitrary outline commands through the accumulator, the orientation fix and the encoder: every
// emitted value stays a number, the work stays bounded, and a blob reads back as numbers.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "arclist/arclist.h"
#include "arclist_internal.h"

using namespace arclist::detail;

namespace {

struct Collected {
  Vec<glyphy_arc_endpoint_t> endpoints;
};

glyphy_bool_t collect(glyphy_arc_endpoint_t *e, void *user) {
  if (std::isnan(e->p.x) || std::isnan(e->p.y) || std::isnan(e->d)) std::abort();
  return static_cast<Collected *>(user)->endpoints.push(*e);
}

// Reads bytes in order; past the end everything is 0.
struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() { return n ? (n--, *p++) : 0; }
  double coordinate() {
    const int16_t v = int16_t(byte() | byte() << 8);
    return v;
  }
  double raw() {
    double v = 0;
    uint8_t b[8];
    for (auto &x : b) x = byte();
    std::memcpy(&v, b, 8);
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  glyphy_arc_accumulator_t *acc = glyphy_arc_accumulator_create();
  Collected out;
  // Tolerances from 1/16 to 16 units over coordinates of 16 bits keep subdivision shallow
  // enough for a fuzzer's pace; the depth bound holds for any tolerance.
  glyphy_arc_accumulator_set_tolerance(acc, std::ldexp(1.0, int(in.byte() % 9) - 4));
  glyphy_arc_accumulator_set_callback(acc, collect, &out);
  const bool inverse = in.byte() & 1;
  while (in.n) {
    glyphy_point_t p[3];
    switch (in.byte() % 7) {
      case 0:
        p[0] = {in.coordinate(), in.coordinate()};
        glyphy_arc_accumulator_move_to(acc, &p[0]);
        break;
      case 1:
        p[0] = {in.coordinate(), in.coordinate()};
        glyphy_arc_accumulator_line_to(acc, &p[0]);
        break;
      case 2:
        for (int i = 0; i < 2; i++) p[i] = {in.coordinate(), in.coordinate()};
        glyphy_arc_accumulator_conic_to(acc, &p[0], &p[1]);
        break;
      case 3:
        for (int i = 0; i < 3; i++) p[i] = {in.coordinate(), in.coordinate()};
        glyphy_arc_accumulator_cubic_to(acc, &p[0], &p[1], &p[2]);
        break;
      case 4:
        glyphy_arc_accumulator_close_path(acc);
        break;
      case 5:
        p[0] = {in.raw(), in.raw()};
        glyphy_arc_accumulator_line_to(acc, &p[0]);
        break;
      default:
        glyphy_arc_accumulator_reset(acc);
        out.endpoints.clear();
        break;
    }
  }
  glyphy_arc_accumulator_close_path(acc);
  if (std::isnan(glyphy_arc_accumulator_get_error(acc))) std::abort();
  glyphy_arc_accumulator_destroy(acc);

  const unsigned n = unsigned(out.endpoints.size());
  glyphy_outline_winding_from_even_odd(out.endpoints.data(), n, inverse);
  for (unsigned i = 0; i < n; i++) {
    if (std::isnan(out.endpoints[i].d)) std::abort();
  }
  static glyphy_rgba_t blob[65536];
  double fetches;
  unsigned length, w, h;
  glyphy_extents_t ext;
  if (glyphy_arc_list_encode_blob(out.endpoints.data(), n, blob, 65536, 300, &fetches, &length, &w,
                                  &h, &ext) &&
      length) {
    if (w < 1 || h < 1 || w > 63 || h > 63 || length > 65536 || !(fetches >= 1)) std::abort();
    // Every list lies inside the blob and decodes to numbers at the cell's centre.
    const uint32_t steps = stepsPerCell(w, h);
    for (unsigned c = 0; c < w * h; c++) {
      uint32_t offset, count;
      bool inside;
      unpackCell(blob[c], &offset, &count, &inside);
      if (count && uint64_t(offset) + count > length) std::abort();
      Nearest nearest;
      glyphy_point_t prev{0, 0}, q{c % w + 0.5, double(c / w) + 0.5};
      for (uint32_t i = 0; i < count; i++) {
        glyphy_point_t p;
        bool move;
        double d;
        unpackEndpoint(blob[offset + i], steps, &p.x, &p.y, &move, &d);
        if (!move) nearest.add(arcDistance(Arc{prev, p, d}, q));
        prev = p;
      }
      if (std::isnan(nearest.signedDistance(true))) std::abort();
    }
  }
  return 0;
}
