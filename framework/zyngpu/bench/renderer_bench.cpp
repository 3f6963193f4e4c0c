// A draw pass over a renderer tree of 1,001 nodes with no-op hooks, against the plain way to
// write the same walk: std::vector children, std::function hooks, a std::mutex per node.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qorn_bench.h"
#include "zyngpu/renderer.h"

namespace {

// Both benchmarks build a root with 10 branches of 99 leaves outside the timed loop, then time
// whole walks from the root. The hooks do nothing, so the time is that of traversal, locking and
// the indirect call per node.
constexpr int kBranches = 10, kLeaves = 99;  // 1 + 10 + 990 nodes

int noop(ZynGPURenderer *) { return 0; }

ZynGPURenderer *node() {
  ZynGPURenderer *n = ZynGPURenderer_new();
  ZynGPURenderer_setDrawCallback(n, noop);
  return n;
}

void draw_pass_ours(benchmark::State &state) {
  ZynGPURenderer *root = node();
  for (int b = 0; b < kBranches; ++b) {
    ZynGPURenderer *branch = node();
    ZynGPURenderer_addChild(root, branch);
    for (int l = 0; l < kLeaves; ++l) {
      ZynGPURenderer *leaf = node();
      ZynGPURenderer_addChild(branch, leaf);
      // The parent's reference keeps the leaf alive from here on, so the builder gives up its own.
      ZynGPURenderer_release(leaf);
    }
    ZynGPURenderer_release(branch);
  }
  for (auto _ : state) benchmark::DoNotOptimize(ZynGPURenderer_render(root));
  ZynGPURenderer_release(root);
}
BENCHMARK(draw_pass_ours)->Unit(benchmark::kMicrosecond);

struct Node {
  std::vector<std::unique_ptr<Node>> children;
  std::function<int()> draw = [] { return 0; };
  std::mutex mutex;
  long frames = 0;
};

int walk(Node &n) {
  // Children are drawn before their parent, and the node's mutex is taken only afterwards, so no
  // lock is held during the descent. A child returning 1 would end the loop over its siblings;
  // these hooks return 0, so all nodes are visited.
  for (auto &c : n.children)
    if (walk(*c) == 1) break;
  std::lock_guard<std::mutex> hold(n.mutex);
  const int result = n.draw();
  ++n.frames;
  return result;
}

void draw_pass_peer(benchmark::State &state) {
  Node root;
  for (int b = 0; b < kBranches; ++b) {
    auto branch = std::make_unique<Node>();
    for (int l = 0; l < kLeaves; ++l) branch->children.push_back(std::make_unique<Node>());
    root.children.push_back(std::move(branch));
  }
  for (auto _ : state) benchmark::DoNotOptimize(walk(root));
}
BENCHMARK(draw_pass_peer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
