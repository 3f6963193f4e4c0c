// The module kinds that the EGL, GLX and GL modules are made of, on two small fixture modules:
// per-thread tables with a resolver set by their maker, a non-failing query, a forwarder that
// calls a hook after its entry, and a table resolved through the library's own lookup function.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <thread>

#include "zynbinder/stub_fixegl.h"
#include "zynbinder/stub_fixgl.h"

extern "C" {
void fixAccum(float, double);
int fixBind(int, int);
int fixBindAlways(int, int);
void fixClear(unsigned int);
unsigned int fixGetError(void);

int hookCalls = 0, hookA = 0, hookB = 0;
void fixtureBindHook(int a, int b) {
  ++hookCalls;
  hookA = a;
  hookB = b;
}
}

namespace {

int calls = 0;
float gotF = 0;
double gotD = 0;
unsigned gotMask = 0;
void accumA(float f, double d) { ++calls, gotF = f, gotD = d; }
void clearA(unsigned m) { ++calls, gotMask = m; }
void clearB(unsigned m) { calls += 100, gotMask = m; }
int bindA(int a, int b) { return ++calls, hookCalls * 1000 + a * 10 + b; }
unsigned errorA() { return 0x505; }

void *contextA(const char *name) {
  if (!std::strcmp(name, "fixAccum")) return reinterpret_cast<void *>(accumA);
  if (!std::strcmp(name, "fixBind") || !std::strcmp(name, "fixBindAlways"))
    return reinterpret_cast<void *>(bindA);
  if (!std::strcmp(name, "fixClear")) return reinterpret_cast<void *>(clearA);
  if (!std::strcmp(name, "fixGetError")) return reinterpret_cast<void *>(errorA);
  return nullptr;
}
// An older driver: no fixAccum.
void *contextB(const char *name) {
  return std::strcmp(name, "fixClear") ? nullptr : reinterpret_cast<void *>(clearB);
}

ZynStub *table(ZynStubNameResolver resolver) {
  ZynStub *t = ZynStubFixGL_new();
  ZynStub_setNameResolver(t, resolver);
  EXPECT_EQ(ZynStub_load(t), 0);
  return t;
}

TEST(CurrentTables, WithoutATableTheQueryAnswersAndCallsStop) {
  EXPECT_EQ(ZynStubFixGL_getCurrent(), nullptr);
  EXPECT_EQ(fixGetError(), 0u);
  EXPECT_EXIT(fixClear(1), ::testing::KilledBySignal(SIGTRAP), "zynbinder::fixgl.*fixClear");
}

TEST(CurrentTables, CallsReachTheCallingThreadsTable) {
  ZynStub *a = table(contextA);
  ZynStub *b = table(contextB);
  EXPECT_EQ(ZynStub_getEntry(b, ZynStubFixGL_indexOf("fixAccum")), nullptr);
  ASSERT_EQ(ZynStubFixGL_setCurrent(a), 0);
  calls = 0;
  fixAccum(1.5f, -2.25e-300);
  EXPECT_EQ(gotF, 1.5f);
  EXPECT_EQ(gotD, -2.25e-300);
  EXPECT_EQ(fixGetError(), 0x505u);
  std::thread([&] {
    EXPECT_EQ(ZynStubFixGL_getCurrent(), nullptr);  // every thread starts with none
    ZynStubFixGL_setCurrent(b);
    fixClear(7);
    EXPECT_EQ(fixGetError(), 0u);  // b did not resolve it
    EXPECT_EQ(ZynStubFixGL_getEntry(ZynStubFixGL_indexOf("fixClear")),
              reinterpret_cast<void *>(clearB));
  }).join();
  EXPECT_EQ(calls, 101);
  fixClear(9);
  EXPECT_EQ(calls, 102);
  EXPECT_EQ(gotMask, 9u);
  ZynStubFixGL_setCurrent(nullptr);
  EXPECT_EQ(fixGetError(), 0u);
  ZynStubFixGL_release(a);
  ZynStubFixGL_release(b);
}

TEST(CurrentTables, TheHookRunsAfterTheEntryWithTheSameArguments) {
  ZynStub *a = table(contextA);
  ZynStubFixGL_setCurrent(a);
  hookCalls = 0;
  // A call that fails (a zero result) leaves the hook out.
  EXPECT_EQ(fixBind(0, 0), 0);
  EXPECT_EQ(hookCalls, 0);
  // The entry sees the hook count before the hook ran; the result comes back unchanged.
  EXPECT_EQ(fixBind(4, 2), 42);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(hookA, 4);
  EXPECT_EQ(hookB, 2);
  // The always kind runs the hook after a failed call too.
  hookCalls = 0;
  EXPECT_EQ(fixBindAlways(0, 0), 0);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(hookA, 0);
  EXPECT_EQ(fixBindAlways(0, 3), 1003);
  EXPECT_EQ(hookCalls, 2);
  EXPECT_EQ(hookB, 3);
  ZynStubFixGL_setCurrent(nullptr);
  ZynStubFixGL_release(a);
}

TEST(CurrentTables, TheLookupFunctionStandsInWhenNoResolverIsSet) {
  ZynStub *t = ZynStubFixGL_new();
  ZynStub_setProcAddress(t, contextB);
  ASSERT_EQ(ZynStub_load(t), 0);
  EXPECT_EQ(ZynStub_getNameResolver(t), contextB);
  EXPECT_EQ(ZynStub_getEntry(t, ZynStubFixGL_indexOf("fixClear")),
            reinterpret_cast<void *>(clearB));
  EXPECT_EQ(ZynStub_getHandle(t), nullptr);  // nothing opened
  ZynStubFixGL_release(t);
  // The process-wide table of such a module has nothing to resolve with.
  ZynStub *global = ZynStubFixGL_getGlobal();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(ZynStub_getEntry(global, 0), nullptr);
}

TEST(ProcTables, NamesComeFromTheLibrarysOwnLookup) {
  void *egl = dlopen("libEGL.so.1", RTLD_LAZY);
  if (!egl || !dlsym(egl, "eglInitialize")) GTEST_SKIP() << "no libEGL here";
  ZynStub *global = ZynStubFixEGL_getGlobal();
  ASSERT_NE(global, nullptr);
  auto proc = reinterpret_cast<void *(*)(const char *)>(dlsym(egl, "eglGetProcAddress"));
  EXPECT_EQ(reinterpret_cast<void *>(ZynStub_getProcAddress(global)),
            reinterpret_cast<void *>(proc));
  EXPECT_EQ(ZynStubFixEGL_getEntry(ZynStubFixEGL_indexOf("eglQueryString")),
            proc("eglQueryString"));
  EXPECT_NE(ZynStubFixEGL_getEntry(0), nullptr);
}

}  // namespace
