// Generated test sheets for the SVG benchmarks: small filled paths and circles with stroked
// curves over a 1000 x 1000 view, the same bytes for both sides of each pair.
#pragma once

#include <cstdio>
#include <random>
#include <string>

namespace svgbench {

struct SheetSpec {
  int size = 1000;     // width and height of the svg element
  int paths = 2500;    // small filled paths
  int circles = 2500;  // small filled circles
  int strokes = 500;   // stroked cubic curves
  int large = 0;       // large translucent fills drawn first
};

inline std::string sheet(const SheetSpec &spec) {
  std::mt19937 rng(40);
  auto num = [&](int range) { return int(rng() % unsigned(range)); };
  auto colour = [&] {
    char c[8];
    snprintf(c, sizeof c, "#%06x", unsigned(rng() & 0xFFFFFF));
    return std::string(c);
  };
  char buf[512];
  std::string out;
  snprintf(buf, sizeof buf,
           "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
           "height=\"%d\" viewBox=\"0 0 1000 1000\">\n",
           spec.size, spec.size);
  out += buf;
  for (int i = 0; i < spec.large; i++) {
    snprintf(
        buf, sizeof buf,
        "<path d=\"M%d.5 %d.25 L%d.75 %d.5 L%d.25 %d.75 Z\" fill=\"%s\" fill-opacity=\"0.3\"/>\n",
        num(1000), num(1000), num(1000), num(1000), num(1000), num(1000), colour().c_str());
    out += buf;
  }
  for (int i = 0; i < spec.paths; i++) {
    int x = num(980), y = num(980);
    snprintf(buf, sizeof buf,
             "<path d=\"M%d.125 %d.375 l%d.625 %d.875 l%d.375 -%d.125 l-%d.875 %d.625 z\" "
             "fill=\"%s\"/>\n",
             x, y, num(12), num(12), num(12), num(12), num(12), num(12), colour().c_str());
    out += buf;
  }
  for (int i = 0; i < spec.circles; i++) {
    snprintf(buf, sizeof buf,
             "<circle cx=\"%d.125\" cy=\"%d.875\" r=\"%d.25\" fill=\"%s\" stroke=\"none\"/>\n",
             num(1000), num(1000), 1 + num(8), colour().c_str());
    out += buf;
  }
  for (int i = 0; i < spec.strokes; i++) {
    snprintf(buf, sizeof buf,
             "<path d=\"M%d %d C%d %d %d %d %d %d\" fill=\"none\" stroke=\"%s\" "
             "stroke-width=\"%d.5\" stroke-linecap=\"round\"/>\n",
             num(1000), num(1000), num(1000), num(1000), num(1000), num(1000), num(1000), num(1000),
             colour().c_str(), 1 + num(3));
    out += buf;
  }
  out += "</svg>\n";
  return out;
}

}  // namespace svgbench
