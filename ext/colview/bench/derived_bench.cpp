// Derived views cost the same to build over a million rows as over a thousand (ours: 1M rows,
// peer: 1k rows), and reading a column through the getters is compared with reading a plain
// int32 array (peer).
#include "qorn_bench.h"
#include "support.h"

using namespace colviewtest;

namespace {

// Times two things about derived views: building one, and reading its cells. Each build case runs
// the same function over both sources, so a ratio near 1 shows a cost that does not grow with the
// row count. The sources and the columns to read are made on first use, retained past the pool
// that made them and kept in function statics. The read cases sum a column cell by cell and set
// that against the same sum over a plain vector.
struct Source {
  ColviewSequence *view;
  ColviewSequence *other;
  ColviewSequence *map;
};

// Views kept for the whole run: a column of row numbers, a second view and a reversing map.
Source source(int32_t n) {
  interp();
  PoolScope pool;
  std::vector<int32_t> x(static_cast<size_t>(n)), back(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    x[size_t(i)] = i;
    back[size_t(i)] = n - 1 - i;
  }
  Source s{view({"a:I", "b:I"}, {ints(x), ints(back)}), view({"c:I"}, {ints(back)}), ints(back)};
  // The pool drops what it holds when this function returns, so the three sequences need
  // references of their own to live on in the returned struct.
  Colview_retain(s.view);
  Colview_retain(s.other);
  Colview_retain(s.map);
  return s;
}

const Source &million() {
  static Source s = source(1000000);
  return s;
}
const Source &thousand() {
  static Source s = source(1000);
  return s;
}

ColviewSequence *build(const Source &s, int what) {
  switch (what) {
    case 0:
      return Colview_stepView(s.view, Colview_rows(s.view) / 2, 0, 1, 1);
    case 1:
      return Colview_stepView(s.view, Colview_rows(s.view), -1, 1, -1);
    case 2:
      return Colview_remapView(s.view, s.map, 0, s.map->count);
    case 3: {
      // The column order is built here too, so this case times the concatenation, the index vector
      // and the column map together.
      ColviewSequence *cols = ints({1, 0});
      return Colview_colMap(Colview_concatViews(s.view, s.view), cols);
    }
    case 4: {
      ColviewSequence *cols = ints({1, 0});
      return Colview_colMap(s.view, cols);
    }
    default:
      return Colview_pairViews(s.view, s.other);
  }
}

void buildCase(benchmark::State &state, const Source &s, int what) {
  for (auto _ : state) {
    // Opened inside the loop, so each pass frees what it built before the next one and the freeing
    // is part of the measured time.
    PoolScope pool;
    benchmark::DoNotOptimize(build(s, what));
  }
}

// The source is an argument of buildCase, so it is made before the timed loop starts.
#define BUILD_PAIR(name, what)                                                      \
  void name##_ours(benchmark::State &state) { buildCase(state, million(), what); }  \
  void name##_peer(benchmark::State &state) { buildCase(state, thousand(), what); } \
  BENCHMARK(name##_ours);                                                           \
  BENCHMARK(name##_peer);

BUILD_PAIR(build_take, 0)
BUILD_PAIR(build_reverse, 1)
BUILD_PAIR(build_remap, 2)
BUILD_PAIR(build_concat, 3)
BUILD_PAIR(build_colmap, 4)
BUILD_PAIR(build_pair, 5)

// ---- Reading a million ints
// ----------------------------------------------------------------------

constexpr int32_t kRows = 1000000;

std::vector<int32_t> &plain() {
  static std::vector<int32_t> v = [] {
    std::vector<int32_t> x(kRows);
    for (int32_t i = 0; i < kRows; ++i) x[size_t(i)] = (i * 7) & 15;
    return x;
  }();
  return v;
}

void read_plain(benchmark::State &state) {
  const std::vector<int32_t> &x = plain();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t v : x) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

ColviewColumn column(int what) {
  static ColviewColumn columns[3] = {};
  if (columns[what].seq != nullptr) return columns[what];
  interp();
  PoolScope pool;
  ColviewSequence *c;
  if (what == 0) {
    c = Colview_newVector(&kTypeI4, kRows);
    auto *p = static_cast<uint8_t *>(c->data[0].p);
    // Two rows share a byte, the even row in the low half: row 2 holds 14 and row 3 holds 5, so
    // byte 1 becomes 0x5E. The OR needs a buffer that starts as zeros.
    for (int32_t i = 0; i < kRows; ++i) p[i >> 1] |= uint8_t(plain()[size_t(i)] << ((i & 1) * 4));
    columns[what] = {Colview_retain(c), -1};
  } else {
    c = ints(plain());
    if (what == 1) {
      columns[what] = {Colview_retain(c), -1};
    } else {
      std::vector<int32_t> back(kRows);
      for (int32_t i = 0; i < kRows; ++i) back[size_t(i)] = kRows - 1 - i;
      ColviewSequence *v = view({"x:I"}, {c});
      // Three layers are stacked over the same ints; the backward step undoes the reversing map,
      // so the rows come out in their first order.
      v = Colview_stepView(v, kRows, 0, 1, 1);
      v = Colview_remapView(v, ints(back), 0, kRows);
      v = Colview_stepView(v, kRows, -1, 1, -1);
      columns[what] = {Colview_retain(Colview_column(v, 0).seq), 0};
      Colview_retain(v);
    }
  }
  return columns[what];
}

void readCase(benchmark::State &state, int what) {
  // Fetched before the loop, so making the column on first use is not timed.
  ColviewColumn c = column(what);
  for (auto _ : state) {
    int64_t sum = 0;
    ColviewItem item;
    for (int32_t r = 0; r < kRows; ++r) {
      Colview_getItem(c, r, &item);
      sum += item.u.i;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void read_i4_ours(benchmark::State &state) { readCase(state, 0); }
void read_i4_peer(benchmark::State &state) { read_plain(state); }
void read_i32_ours(benchmark::State &state) { readCase(state, 1); }
void read_i32_peer(benchmark::State &state) { read_plain(state); }
void read_derived_ours(benchmark::State &state) { readCase(state, 2); }
void read_derived_peer(benchmark::State &state) { read_plain(state); }
BENCHMARK(read_i4_ours);
BENCHMARK(read_i4_peer);
BENCHMARK(read_i32_ours);
BENCHMARK(read_i32_peer);
BENCHMARK(read_derived_ours);
BENCHMARK(read_derived_peer);

}  // namespace

BENCHMARK_MAIN();
