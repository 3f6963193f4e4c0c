// Page flips against the fake libdrm and GBM with an immediate flip event, against the same fake
// calls made in a plain loop (lock, framebuffer lookup, flip, wait, handle, release).
#include <poll.h>
#include <xf86drm.h>

#include "kmsfake.h"
#include "qorn_bench.h"
#include "zyngpu/kmsdrm.h"

namespace {

// Both benchmarks put a simple card at /fake/dri/card0, open it as a device and time 10,000 flips
// per iteration, so the two item rates compare directly. One sets a mode and leaves every step to
// ZynGPUKMS_pageFlip. The other opens the device just for its descriptor and makes the buffer,
// flip and event calls itself. A missing library or a failed setup step skips the benchmark
// instead of reporting a time.
constexpr int kFlips = 10000;

void page_flip_ours(benchmark::State &state) {
  gputest::FakeKms fake;
  if (!fake.installed()) return state.SkipWithError("libdrm, GBM or EGL missing");
  fake.state.cards["/fake/dri/card0"] = gputest::simpleCard();
  ZynGPUKMSDevice *d = ZynGPUKMS_openDevice(nullptr);
  if (!d || ZynGPUKMS_setMode(gputest::kDisplay, gputest::kSurface, d) != 0)
    return state.SkipWithError("no fake device");
  for (auto _ : state)
    for (int i = 0; i < kFlips; ++i)
      if (ZynGPUKMS_pageFlip(d) != 0) return state.SkipWithError("flip failed");
  ZynGPUKMS_destroyDevice(d);
  state.SetItemsProcessed(state.iterations() * kFlips);
}
BENCHMARK(page_flip_ours)->Unit(benchmark::kMillisecond);

// The last argument is the address given to drmModePageFlip as user data, so clearing that flag is
// what ends the wait loop.
void flipped(int, unsigned, unsigned, unsigned, void *data) { *static_cast<bool *>(data) = false; }

void page_flip_peer(benchmark::State &state) {
  gputest::FakeKms fake;
  if (!fake.installed()) return state.SkipWithError("libdrm, GBM or EGL missing");
  fake.state.cards["/fake/dri/card0"] = gputest::simpleCard();
  ZynGPUKMSDevice *d = ZynGPUKMS_openDevice(nullptr);  // the same fake descriptor and surface
  if (!d) return state.SkipWithError("no fake device");
  const int fd = fake.state.cards["/fake/dri/card0"].readFd;
  gbm_surface *surface = gputest::kGbmSurface;
  uint32_t ids[3] = {};
  gbm_bo *current = nullptr;
  drmEventContext context{};
  context.version = 4;
  context.page_flip_handler = flipped;
  for (auto _ : state) {
    for (int i = 0; i < kFlips; ++i) {
      gbm_bo *bo = gbm_surface_lock_front_buffer(surface);
      auto *slot = static_cast<uint32_t *>(gbm_bo_get_user_data(bo));
      // A buffer without user data has no framebuffer yet. It gets one on first sight and carries
      // the id's address from then on, so later flips skip drmModeAddFB. No destroy callback is
      // needed, because the ids live in a local array.
      if (!slot) {
        slot = &ids[i % 3];
        drmModeAddFB(fd, gbm_bo_get_width(bo), gbm_bo_get_height(bo), 24, 32, gbm_bo_get_stride(bo),
                     gbm_bo_get_handle(bo).u32, slot);
        gbm_bo_set_user_data(bo, slot, nullptr);
      }
      bool waiting = true;
      drmModePageFlip(fd, 41, *slot, DRM_MODE_PAGE_FLIP_EVENT, &waiting);
      // A timeout or interrupted poll just polls again; the loop ends only once the handler has
      // run.
      while (waiting) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) drmHandleEvent(fd, &context);
      }
      // The previous buffer goes back only after the new flip has completed, since it stays on
      // screen until then. The first flip has none to return.
      if (current) gbm_surface_release_buffer(surface, current);
      current = bo;
    }
  }
  ZynGPUKMS_destroyDevice(d);
  state.SetItemsProcessed(state.iterations() * kFlips);
}
BENCHMARK(page_flip_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
