// A forwarded call against a direct call through a function pointer, and the one-time cost of
// resolving a module's whole table against the bare dlsym calls it makes.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <vector>

#include "qorn_bench.h"
#include "zynbinder/stub_x11.h"

namespace {

// XDefaultScreen only reads one field of the display: a zeroed block stands in for a connection.
alignas(64) unsigned char fakeDisplay[16384];

Display *display() { return reinterpret_cast<Display *>(fakeDisplay); }

void default_screen_ours(benchmark::State &state) {
  if (!ZynStubX11_getGlobal()) return state.SkipWithError("no libX11");
  Display *dpy = display();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dpy);
    benchmark::DoNotOptimize(XDefaultScreen(dpy));
  }
}
BENCHMARK(default_screen_ours);

// The usual way to call a library opened at run time: a function pointer kept in memory (a table
// entry, a global filled by dlsym), read at each call.
int (*peerDefaultScreen)(Display *);

void default_screen_peer(benchmark::State &state) {
  void *lib = dlopen("libX11.so.6", RTLD_LAZY);
  if (!lib) return state.SkipWithError("no libX11");
  peerDefaultScreen = reinterpret_cast<int (*)(Display *)>(dlsym(lib, "XDefaultScreen"));
  Display *dpy = display();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dpy);
    benchmark::DoNotOptimize(peerDefaultScreen(dpy));  // its clobber makes each call reload it
  }
}
BENCHMARK(default_screen_peer);

void x11_table_resolve_ours(benchmark::State &state) {
  if (!ZynStubX11_getGlobal()) return state.SkipWithError("no libX11");
  for (auto _ : state) {
    ZynStub *stub = ZynStubX11_new();
    benchmark::DoNotOptimize(ZynStub_load(stub));
    ZynStubX11_release(stub);
  }
}
BENCHMARK(x11_table_resolve_ours);

void x11_table_resolve_peer(benchmark::State &state) {
  void *lib = dlopen("libX11.so.6", RTLD_LAZY);
  if (!lib) return state.SkipWithError("no libX11");
  std::vector<void *> entries(ZYN_STUB_X11_COUNT);
  for (auto _ : state) {
    void *again = dlopen("libX11.so", RTLD_LAZY);  // the module opens its file each time too
    for (int32_t i = 0; i < ZYN_STUB_X11_COUNT; ++i)
      entries[i] = dlsym(again, ZynStubX11_nameOf(i));
    benchmark::DoNotOptimize(entries.data());
    dlclose(again);
  }
}
BENCHMARK(x11_table_resolve_peer);

}  // namespace

BENCHMARK_MAIN();
