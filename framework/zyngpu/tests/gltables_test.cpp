// GL entry tables on real contexts: a context made current through the binder's forwarders gets
// one table, made once whatever thread binds it later, each thread calls its own context's GL,
// and destroying a context drops its table without freeing one still bound somewhere.
#include <gtest/gtest.h>
// (GL and Xlib after gtest: Xlib's macros would break gtest's templates)
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gltest.h"
#include "zynbinder/stub_gl.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu_internal.h"
#include "zynsal/log.h"

namespace {

using gputest::countOf;
using gputest::EGLTarget;
using gputest::pointerText;
using gputest::StderrCapture;

// Clears the bound surface to a pure colour and reads one pixel back. GL dithers by default, so
// only components of 0 or 1 come back exactly.
bool clearsTo(float r, float g, float b) {
  // Needs a current context whose surface can be both drawn to and read. The entry points are
  // reached through the calling thread's table, so a right pixel also shows that this table leads
  // to a working driver.
  glClearColor(r, g, b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Seeded with values that are neither 0 nor 255, so a read that writes nothing can't pass for a
  // cleared pixel.
  unsigned char pixel[4] = {1, 2, 3, 4};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  // With components of 0 or 1 the products are exactly 0 or 255, so comparing floats for equality
  // holds. The error check comes last and so covers all the GL calls above.
  return pixel[0] == r * 255 && pixel[1] == g * 255 && pixel[2] == b * 255 && pixel[3] == 255 &&
         glGetError() == GL_NO_ERROR;
}

// The line that announces a new table is logged at level D, so the tests that count announcements
// need the log opened this far.
class LogAtDebug : public ::testing::Test {
  gputest::LogLevel debug_{ZYN_LOG_DEBUG};
};

struct ApiCase {
  // Becomes part of the test's name through the generator below, so it may hold only characters
  // gtest allows in names.
  const char *what;
  EGLenum api;
  const char *line;  // the announcement, up to the version
};

// LogAtDebug already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class EGLTables : public LogAtDebug, public ::testing::WithParamInterface<ApiCase> {};

// Binds one context three times, twice on this thread and once on another, and expects the same
// table pointer each time with a single announcement in the log.
TEST_P(EGLTables, OneTablePerContextWhateverThreadBindsIt) {
  const ApiCase &c = GetParam();
  EGLTarget t;
  if (!t.make(c.api)) GTEST_SKIP() << "no surfaceless EGL here";
  // Capture has to start before the first bind, since that is when the table is made and
  // announced.
  StderrCapture log;
  ASSERT_TRUE(t.current());
  ZynStub *table = ZynStubGL_getCurrent();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(clearsTo(1, 0, 1));
  // Released and made current again: the same table, no second announcement.
  t.release();
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  ASSERT_TRUE(t.current());
  EXPECT_EQ(ZynStubGL_getCurrent(), table);
  t.release();
  ZynStub *there = nullptr;
  bool clearedThere = false;
  // The context was released above because it can be current on only one thread at a time. The
  // results are written to locals that this thread reads only after the join.
  std::thread([&] {
    // A new thread starts with OpenGL ES as its bound API, so without this the desktop case would
    // release the wrong API's context.
    eglBindAPI(c.api);
    // Leaving here keeps there null and clearedThere false, so a failed bind shows up in the
    // expectations after the join.
    if (!t.current()) return;
    there = ZynStubGL_getCurrent();
    clearedThere = clearsTo(0, 1, 0);
    t.release();
  }).join();
  EXPECT_EQ(there, table);
  EXPECT_TRUE(clearedThere);
  const std::string text = log.text();
  // Counts over all three binds: 2 would mean that a rebind or the other thread made a second
  // table.
  EXPECT_EQ(countOf(text, "initializing"), 1) << text;
  const std::string end = " context " + pointerText(t.context);
  EXPECT_EQ(countOf(text, c.line), 1) << text;
  EXPECT_NE(text.find(end), std::string::npos) << text;
  EXPECT_NE(text.find(" D zyngpu::glhelper"), std::string::npos) << text;  // level 2
  t.destroy();
}

// The expected lines stop after "v1." because the EGL minor version depends on the driver.
INSTANTIATE_TEST_SUITE_P(
    Apis, EGLTables,
    ::testing::Values(ApiCase{"GLES", EGL_OPENGL_ES_API, "initializing GLES for EGL v1."},
                      ApiCase{"GL", EGL_OPENGL_API, "initializing GL for EGL v1."}),
    [](const ::testing::TestParamInfo<ApiCase> &i) { return std::string(i.param.what); });

// A GLX pbuffer context on the test's X server.
struct GLXTarget {
  Display *display = nullptr;
  GLXPbuffer pbuffer = 0;
  GLXContext context = nullptr;

  // Can stop halfway, for example without a display or a matching config. The members not reached
  // keep their null values, and destroy() tests for that.
  bool make() {
    int major = 0, minor = 0;
    display = gputest::xConnection();
    if (!display || !glXQueryVersion(display, &major, &minor)) return false;
    // The sizes are minimums: at least 8 bits per channel, enough for the 8-bit values that
    // clearsTo() compares.
    const int attributes[] = {GLX_DRAWABLE_TYPE,
                              GLX_PBUFFER_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              None};
    int n = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &n);
    if (!configs || n < 1) return false;
    const int size[] = {GLX_PBUFFER_WIDTH, 8, GLX_PBUFFER_HEIGHT, 8, None};
    pbuffer = glXCreatePbuffer(display, configs[0], size);
    context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    return pbuffer && context;
  }
  // One pbuffer serves for drawing and reading, so glReadPixels sees what glClear wrote.
  bool current() { return glXMakeContextCurrent(display, pbuffer, pbuffer, context); }
  void release() { glXMakeCurrent(display, None, nullptr); }
  // Resetting the members makes a second call harmless. The display connection is not closed here,
  // only forgotten.
  void destroy() {
    if (context) glXDestroyContext(display, context);
    if (pbuffer) glXDestroyPbuffer(display, pbuffer);
    *this = GLXTarget();
  }
};

class GLXTables : public LogAtDebug {};

// The GLX counterpart of the EGL test. GLX has no bound API per thread, so the second thread can
// make the context current straight away.
TEST_F(GLXTables, APbufferContextGetsOneTable) {
  GLXTarget t;
  if (!t.make()) GTEST_SKIP() << "no GLX on an X server here";
  StderrCapture log;
  ASSERT_TRUE(t.current());
  ZynStub *table = ZynStubGL_getCurrent();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(clearsTo(0, 0, 1));
  t.release();
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  ZynStub *there = nullptr;
  bool clearedThere = false;
  std::thread([&] {
    if (!t.current()) return;
    there = ZynStubGL_getCurrent();
    clearedThere = clearsTo(1, 1, 0);
    t.release();
  }).join();
  EXPECT_EQ(there, table);
  EXPECT_TRUE(clearedThere);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "initializing"), 1) << text;
  EXPECT_EQ(countOf(text, "initializing GL for GLX v1.4 context " + pointerText(t.context)), 1)
      << text;
  t.destroy();
}

// Checks that a GL call goes by the thread's own table: the same glGetString must answer an ES
// version on one thread and a desktop version on the other while both contexts are current.
TEST(GLTables, TwoThreadsCallTheirOwnContexts) {
  EGLTarget es;
  GLXTarget desktop;
  if (!es.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  if (!desktop.make()) GTEST_SKIP() << "no GLX on an X server here";
  // Both contexts are current at the same time, each on its own thread.
  std::atomic<int> ready{0};
  std::string esVersion, glxVersion;
  // Generic because EGLTarget and GLXTarget are unrelated types that merely share the names
  // current() and release().
  auto run = [&](auto &target, std::string &version) {
    // Counts itself even when binding fails; otherwise the other thread would wait forever for
    // ready to reach 2. The void() gives this return the same type as the plain end of the lambda.
    if (!target.current()) return ++ready, void();
    // Both threads pass this point before either queries. Without the wait one could finish before
    // the other binds, and a single table shared by the whole process would still pass.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    const char *v = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    version = v ? v : "";
    target.release();
  };
  std::thread a([&] {
    eglBindAPI(EGL_OPENGL_ES_API);
    run(es, esVersion);
  });
  std::thread b([&] { run(desktop, glxVersion); });
  a.join();
  b.join();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(esVersion.rfind("OpenGL ES ", 0), 0u) << esVersion;
  EXPECT_FALSE(glxVersion.empty());
  EXPECT_EQ(glxVersion.find("OpenGL ES"), std::string::npos) << glxVersion;
  es.destroy();
  desktop.destroy();
}

// glGetError is the exception among the entry points tried here: without a context it answers 0,
// while glClear logs the name of the call and stops the process with SIGTRAP.
TEST(GLTables, WithoutAContextTheErrorQueryAnswersAndCallsStop) {
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  EXPECT_EQ(glGetError(), 0u);
  // The threadsafe style runs the binary afresh for the child instead of only forking, which
  // matters once earlier tests or drivers have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(glClear(GL_COLOR_BUFFER_BIT), ::testing::KilledBySignal(SIGTRAP),
              "zynbinder::gl +cannot call glClear: no context is current on this thread");
}

TEST(GLTables, DestroyingTheCurrentContextLeavesTheThreadWithoutATable) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  ASSERT_TRUE(t.current());
  ASSERT_NE(ZynStubGL_getCurrent(), nullptr);
  // EGL only marks a current context for deletion and reports success, yet the binder drops the
  // table at once, so from here on GL calls on this thread behave as if no context were bound.
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_TRUE);
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  EXPECT_EQ(glGetError(), 0u);
  // The handle is cleared so that destroy() has no stale context left. The release that follows
  // lets EGL finish the deletion it had put off.
  t.context = EGL_NO_CONTEXT;
  t.release();
  t.destroy();
}

// The two threads take turns through step: 1 means the other thread has tried to bind the context,
// 2 means this thread has destroyed it. Only then does the other thread use its table again.
TEST(GLTables, ATableStaysAliveWhileAnotherThreadHasItBound) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  std::atomic<int> step{0};
  bool clearedAfter = false;
  ZynStub *bound = nullptr;
  std::thread other([&] {
    eglBindAPI(EGL_OPENGL_ES_API);
    if (t.current()) bound = ZynStubGL_getCurrent();
    // Set whether or not the bind worked, so the main thread never waits in vain. It also
    // publishes bound, a plain pointer that the main thread reads only after seeing step reach 1.
    step = 1;
    while (step.load() < 2) std::this_thread::yield();
    // Its cache entry is gone; this thread's reference keeps the table, and EGL keeps the
    // context until it is released here.
    clearedAfter = bound && ZynStubGL_getCurrent() == bound && clearsTo(1, 0, 0);
    t.release();
  });
  while (step.load() < 1) std::this_thread::yield();
  ASSERT_NE(bound, nullptr);
  // Called on a thread where the context isn't current, so it removes the cache entry without
  // touching what the other thread has bound.
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_TRUE);
  step = 2;
  other.join();
  EXPECT_TRUE(clearedAfter);
  t.context = EGL_NO_CONTEXT;
  t.destroy();
}

// The forwarder has to pass EGL's answer through in both cases, with a table to drop or without.
TEST(GLTables, DestroyReturnsTheLibrarysResult) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  // Never current: nothing cached, EGL's own result comes back; then a context that is gone.
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(t.display, t.context), EGL_FALSE);
  // eglGetError tells about the latest EGL call on the thread, so the forwarder must not make EGL
  // calls of its own after a failed destroy that would replace the error.
  EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
  t.context = EGL_NO_CONTEXT;
  t.destroy();
}

TEST(GLTables, MakeCurrentWithNoContextBindsNone) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  ASSERT_TRUE(t.current());
  ASSERT_NE(ZynStubGL_getCurrent(), nullptr);
  // A failing call still follows what EGL reports as current: here still the context.
  EXPECT_EQ(eglMakeCurrent(t.display, t.surface, t.surface, reinterpret_cast<EGLContext>(8)),
            EGL_FALSE);
  // Compares two yes-or-no answers instead of fixing one, so the binder is held to EGL's own view
  // of what is current after the failure.
  EXPECT_EQ(ZynStubGL_getCurrent() != nullptr, eglGetCurrentContext() != EGL_NO_CONTEXT);
  t.release();
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
  t.destroy();
}

// What lets a caller see that nothing made another context current on its thread since it last
// bound its own.
TEST(GLTables, TheBindCountFollowsTheMakeCurrentsOfItsThreadOnly) {
  EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API)) GTEST_SKIP() << "no surfaceless EGL here";
  // The count is only ever compared with an earlier reading, since other tests may already have
  // bound contexts on this thread.
  const uint64_t start = ZynGPU_getBindCount();
  ASSERT_TRUE(t.current());
  EXPECT_EQ(ZynGPU_getBindCount(), start + 1);
  uint64_t there = 0;
  std::thread([&] {
    const uint64_t before = ZynGPU_getBindCount();
    // A release with nothing current still counts as one make-current on this thread.
    eglMakeCurrent(t.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    there = ZynGPU_getBindCount() - before;
  }).join();
  EXPECT_EQ(there, 1u);
  // Unchanged by the other thread's call, so the counter belongs to the thread and not to the
  // process.
  EXPECT_EQ(ZynGPU_getBindCount(), start + 1);
  t.release();
  // The release counts as well as the bind: start + 1 after current(), start + 2 here.
  EXPECT_EQ(ZynGPU_getBindCount(), start + 2);
  t.destroy();
}

// ---- The cache through its own functions ----

int resolved = 0;
// Only its address matters: it is the value a resolved entry is expected to hold.
int fakeEntry() { return 1; }
// A slow lookup function, so two threads making one table overlap.
void *slowResolve(const char *) {
  // Atomic because several threads resolve at once; relaxed is enough, as nothing else is ordered
  // by this counter.
  __atomic_add_fetch(&resolved, 1, __ATOMIC_RELAXED);
  return reinterpret_cast<void *>(fakeEntry);
}

// Goes to the cache as raw bytes with a size. With 64-bit pointers the three 8-byte members take
// 24 bytes without padding, so equal members mean equal bytes. The kind matches the first argument
// of setTableResolver.
struct FakeKey {
  int64_t kind = 1;  // a platform kind of the tests' own
  const void *display, *context;
};

// Four threads ask for the same missing key at once. All must get one table, exactly one of them
// must be told that it made it, and none may see an entry still unresolved.
TEST(GLTableCache, ATableEntersTheCacheOnlyOnceResolved) {
  zyngpu::detail::setTableResolver(1, slowResolve);
  // Only the addresses are used, as stand-alone identities for the key.
  static int display, context;
  const FakeKey key{1, &display, &context};
  constexpr int kThreads = 4;
  // Each thread writes only the slot of its own index, so the arrays need no lock and are read
  // after the joins.
  ZynStub *seen[kThreads] = {};
  int32_t created[kThreads] = {};
  bool complete[kThreads] = {};
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // A starting line: no thread goes on to the lookup until all four have arrived, which makes
      // the lookups likely to overlap.
      ++go;
      while (go.load() < kThreads) std::this_thread::yield();
      ZynStub *t = ZynGPU_lookupGLTable(&key, sizeof key, &created[i]);
      seen[i] = t;
      // Whoever finds it may call through it at once: every entry is there.
      complete[i] = t != nullptr;
      for (int32_t n = 0; t && n < ZynStub_getCount(t); ++n)
        complete[i] = complete[i] && ZynStub_getEntry(t, n) == reinterpret_cast<void *>(fakeEntry);
    });
  for (std::thread &t : threads) t.join();
  int makers = 0;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_TRUE(complete[i]);
    // created is 1 for the maker and 0 for the others, so the sum counts makers: 0 + 1 + 0 + 0 =
    // 1.
    makers += created[i];
  }
  EXPECT_EQ(makers, 1);
  // Found again, not made; dropped, then made afresh.
  int32_t again = 7;
  EXPECT_EQ(ZynGPU_lookupGLTable(&key, sizeof key, &again), seen[0]);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(ZynGPU_dropGLTable(&key, sizeof key), 0);
  EXPECT_EQ(ZynGPU_dropGLTable(&key, sizeof key), 0);  // nothing left to drop
  // Only the created flag is checked, not the pointer, because a new table may be allocated at the
  // address of the dropped one.
  ZynGPU_lookupGLTable(&key, sizeof key, &again);
  EXPECT_EQ(again, 1);
  ZynGPU_dropGLTable(&key, sizeof key);
  // A null key or a size of 0 gives no table, and the created pointer may be null.
  EXPECT_EQ(ZynGPU_lookupGLTable(nullptr, 24, nullptr), nullptr);
  EXPECT_EQ(ZynGPU_lookupGLTable(&key, 0, nullptr), nullptr);
  zyngpu::detail::setTableResolver(1, nullptr);
}

// A plain int is enough, since the test that reads it makes all its lookups on one thread.
int looked = 0;
// Knows the names from glB on.
void *partialResolve(const char *name) {
  ++looked;
  // Names that sort before "glB", such as glActiveTexture, are reported as unknown; glClear and
  // those after it are found.
  return std::strcmp(name, "glB") < 0 ? nullptr : reinterpret_cast<void *>(fakeEntry);
}
void *otherResolve(const char *name) {
  ++looked;
  // Returns the name itself as the entry, so an entry shows both which function resolved it and
  // for which name.
  return const_cast<char *>(name);
}

// Counts lookups to show what is reused. If the first table lacks n entries, the second costs n
// lookups while the lookup function stays the same, and the full count once it has been replaced.
TEST(GLTableCache, LaterTablesOfAKindStartFromTheEntriesOfTheLatestOne) {
  // setTableResolver returns the function it replaces; it is kept so that the end of the test can
  // put it back.
  const ZynStubNameResolver driver = zyngpu::detail::setTableResolver(2, partialResolve);
  static int display, first, second, third;
  const FakeKey a{2, &display, &first}, b{2, &display, &second}, c{2, &display, &third};
  ZynStub *t = ZynGPU_lookupGLTable(&a, sizeof a, nullptr);
  ASSERT_NE(t, nullptr);
  const int32_t count = ZynStub_getCount(t);
  int32_t lacking = 0;
  for (int32_t i = 0; i < count; ++i) lacking += ZynStub_getEntry(t, i) == nullptr;
  EXPECT_EQ(looked, count);
  // Without missing entries the next table would need no lookups, and the check on what it looks
  // up would show nothing.
  ASSERT_GT(lacking, 0);
  // The second looks up only what the first lacked, and has what the first has.
  looked = 0;
  ZynStub *u = ZynGPU_lookupGLTable(&b, sizeof b, nullptr);
  EXPECT_EQ(looked, lacking);
  for (int32_t i = 0; i < count; ++i) EXPECT_EQ(ZynStub_getEntry(u, i), ZynStub_getEntry(t, i));
  // Another lookup function: everything is looked up again.
  zyngpu::detail::setTableResolver(2, otherResolve);
  looked = 0;
  ZynStub *v = ZynGPU_lookupGLTable(&c, sizeof c, nullptr);
  EXPECT_EQ(looked, count);
  // Holds only if otherResolve filled the entry: copied from an earlier table it would be
  // fakeEntry or null.
  EXPECT_EQ(ZynStub_getEntry(v, 0), static_cast<const void *>(ZynStub_getName(v, 0)));
  // The tables filled with fake entries leave the cache before the earlier lookup function
  // returns.
  for (const FakeKey *k : {&a, &b, &c}) ZynGPU_dropGLTable(k, sizeof *k);
  zyngpu::detail::setTableResolver(2, driver);
}

// A lookup function that knows every name, as another driver's would.
void *namesResolve(const char *name) { return const_cast<char *>(name); }

// Tables made, bound, dropped and made again on four threads at once while a fifth changes the
// lookup function that new tables start from: every table a thread binds is complete.
TEST(GLTableCache, TablesComeAndGoOnFourThreads) {
  // Both functions swapped in by this test answer every name, so a null entry can come only from a
  // table handed out before it was complete.
  const ZynStubNameResolver driver = zyngpu::detail::setTableResolver(2, slowResolve);
  static int displays[2], contexts[8];
  std::atomic<int> incomplete{0};
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Alternates the two functions for as long as the workers run, so new tables are made both
    // from an earlier table's entries and from scratch.
    for (int i = 0; !stop.load(); ++i) {
      zyngpu::detail::setTableResolver(2, i % 2 ? slowResolve : namesResolve);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread has keys of its own: a lookup hands out the cache's table without a
        // reference, which a drop of the same key elsewhere could free under it.
        const FakeKey key{2, &displays[t % 2], &contexts[2 * t + i % 2]};
        ZynStub *table = ZynGPU_lookupGLTable(&key, sizeof key, nullptr);
        ZynStubGL_setCurrent(table);
        const int32_t last = ZynStub_getCount(table) - 1;
        // Looks at the first and last entries through the bound table, as a GL call on this thread
        // would reach them.
        if (!table || !ZynStub_getEntry(ZynStubGL_getCurrent(), 0) ||
            !ZynStub_getEntry(ZynStubGL_getCurrent(), last))
          ++incomplete;
        // Each thread drops its table in about a third of its rounds, while it is still bound. In
        // the other rounds it stays cached, so later lookups both find tables and make them.
        if (i % 3 == t % 3) ZynGPU_dropGLTable(&key, sizeof key);
        ZynStubGL_setCurrent(nullptr);
      }
    });
  for (std::thread &t : threads) t.join();
  // Set only after the workers are joined, so the swapping covers their whole run.
  stop = true;
  swapper.join();
  // Goes through all 16 pairs although the threads used only 8; dropping a key that isn't cached
  // does no harm.
  for (const int &d : displays)
    for (const int &c : contexts) {
      const FakeKey key{2, &d, &c};
      ZynGPU_dropGLTable(&key, sizeof key);
    }
  zyngpu::detail::setTableResolver(2, driver);
  EXPECT_EQ(incomplete.load(), 0);
}

// No lookup function is set here, because only the table's identity matters and none of its
// entries is called.
TEST(GLTableCache, ForgettingTheBoundTableUnbindsIt) {
  static int display, context;
  const FakeKey key{1, &display, &context};
  ZynStub *t = ZynGPU_lookupGLTable(&key, sizeof key, nullptr);
  ASSERT_NE(t, nullptr);
  ZynStubGL_setCurrent(t);
  // Here the table dropped is the one bound on this very thread, so the thread must end up with
  // none rather than keep a pointer to it.
  ZynGPU_dropGLTable(&key, sizeof key);
  EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
}

// ---- GL helpers ----

TEST(GLHelpers, FindExtensionTakesWholeWords) {
  // Spaces and tabs both separate words. The offsets follow from the lengths: "GL_ARB_foo" is 10
  // characters, so the next word starts at 11; that one has 13, so after the tab comes 25. A name
  // that itself contains a separator is not found, even where it stands in the list as written.
  const char *list = "GL_ARB_foo GL_ARB_foobar\tGL_EXT_x";
  struct Case {
    const char *name;
    int at;  // -1: not found
  } cases[] = {{"GL_ARB_foobar", 11},
               {"GL_ARB_foo", 0},
               {"GL_ARB_fo", -1},
               {"GL_EXT_x", 25},
               {"foobar", -1},
               {"GL_ARB", -1},
               {"GL_ARB_foo GL_ARB_foobar", -1},
               {"GL_EXT_x\t", -1},
               {"", -1}};
  for (const Case &c : cases) {
    const char *p = ZynGPU_findExtension(list, c.name);
    EXPECT_EQ(p ? int(p - list) : -1, c.at) << c.name;
  }
  EXPECT_EQ(ZynGPU_findExtension("", "GL_ARB_foo"), nullptr);
  EXPECT_EQ(ZynGPU_findExtension(nullptr, "GL_ARB_foo"), nullptr);
  EXPECT_EQ(ZynGPU_findExtension(list, nullptr), nullptr);
  // The last word is ended by the terminator instead of a separator.
  EXPECT_TRUE(ZynGPU_hasExtension("a GL_X", "GL_X"));
}

TEST(GLHelpers, GLExtensionsByIndexFromVersion3) {
  {
    gputest::FakeGL gl;
    gl.version("3.3");
    // The longer name comes first, so a search that accepted prefixes would wrongly find
    // "GL_ARB_fo" in it.
    gl.indexedExtensions = {"GL_ARB_foobar", "GL_ARB_foo"};
    gl.integers[GL_NUM_EXTENSIONS] = 2;
    gl.strings[GL_EXTENSIONS] = "GL_ARB_unlisted";  // not read from 3.0 on
    EXPECT_TRUE(ZynGPU_hasGLExtension("GL_ARB_foo"));
    EXPECT_FALSE(ZynGPU_hasGLExtension("GL_ARB_fo"));
    EXPECT_FALSE(ZynGPU_hasGLExtension("GL_ARB_unlisted"));
    EXPECT_FALSE(ZynGPU_hasGLExtension(""));
    // The extension is still listed, but a failed count must give "no" instead of a loop over a
    // count that can't be relied on.
    gl.errorsAfter["glGetIntegerv"] = {GL_INVALID_ENUM};  // the count failed
    EXPECT_FALSE(ZynGPU_hasGLExtension("GL_ARB_foo"));
  }
  gputest::FakeGL gl;
  // Before version 3 the single extension string is searched, again by whole words.
  gl.version("OpenGL ES 2.0");
  gl.strings[GL_EXTENSIONS] = "GL_OES_a GL_OES_vertex_array_object";
  EXPECT_TRUE(ZynGPU_hasGLExtension("GL_OES_vertex_array_object"));
  EXPECT_FALSE(ZynGPU_hasGLExtension("GL_OES_vertex"));
}

class HelperLog : public LogAtDebug {};

TEST_F(HelperLog, CheckGLErrorReportsAndStopsAfterInvalidOperation) {
  gputest::FakeGL gl;
  // Mesa keeps one flag per error; the fake queues several to show where the drain stops.
  gl.errors = {GL_INVALID_VALUE, GL_INVALID_OPERATION, GL_OUT_OF_MEMORY};
  StderrCapture log;
  // Returns the number of errors it reported. INVALID_OPERATION ends the drain, so one of the
  // three stays queued.
  EXPECT_EQ(ZynGPU_checkGLError("drawing %s %d", "quad", 3), 2);
  EXPECT_EQ(gl.errors.size(), 1u);  // the third stays pending
  gl.errors.push_back(0x1234);
  // Takes the OUT_OF_MEMORY left from before and the new 0x1234. A null format logs the errors
  // without a caption, and a code without a name is printed as a number only.
  EXPECT_EQ(ZynGPU_checkGLError(nullptr), 2);
  const char *empty = "";
  EXPECT_EQ(ZynGPU_checkGLError(empty), 0);
  const std::string text = log.text();
  // The caption is repeated before each error. A dot doesn't match a line break here, so each ".*"
  // covers only the start of one line and the lines must follow each other directly; the final "$"
  // rules out any output after the last one.
  const std::regex lines(
      " W zyngpu::glhelper +drawing quad 3\r?\n.* W zyngpu::glhelper +\\[FAIL\\] OpenGL: 0x501 "
      "INVALID_VALUE\r?\n.* W zyngpu::glhelper +drawing quad 3\r?\n.* W zyngpu::glhelper +"
      "\\[FAIL\\] OpenGL: 0x502 INVALID_OPERATION\r?\n.*\\[FAIL\\] OpenGL: 0x505 "
      "OUT_OF_MEMORY\r?\n.*\\[FAIL\\] OpenGL: 0x1234\r?\n$");
  EXPECT_TRUE(std::regex_search(text, lines)) << text;
  EXPECT_EQ(ZynGPU_clearGLErrors(), 0);
}

TEST_F(HelperLog, InfoLogs) {
  struct Case {
    const char *what;
    // Counts the terminator, as GL does: 6 for "oops!", while 1 means an empty log, for which the
    // result is -1 and nothing is logged.
    int length;
    const char *failAfter;  // the call that leaves an error
    int result;
    const char *line;  // null: nothing logged
  } cases[] = {
      {"a log", 6, nullptr, 0, " I zyngpu::glhelper +shader info: oops!"},
      {"no log", 1, nullptr, -1, nullptr},
      {"length fails", 6, "glGetShaderiv", -1, " W zyngpu::glhelper +can't retrieve info length"},
      {"log fails", 6, "glGetShaderInfoLog", -1, " E zyngpu::glhelper +can't retrieve info log"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gputest::FakeGL gl;
    gl.infoLength = c.length;
    gl.infoLog = "oops!";
    if (c.failAfter) gl.errorsAfter[c.failAfter] = {GL_INVALID_VALUE};
    StderrCapture log;
    EXPECT_EQ(ZynGPU_logShaderInfo(3), c.result);
    if (c.line) {
      EXPECT_TRUE(std::regex_search(log.text(), std::regex(c.line))) << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
  gputest::FakeGL gl;
  // A length of 4 leaves room for three characters and the terminator, so "bad link" is logged as
  // "bad".
  gl.infoLength = 4;
  gl.infoLog = "bad link";  // longer than it said: cut at the length
  StderrCapture log;
  EXPECT_EQ(ZynGPU_logProgramInfo(9), 0);
  EXPECT_TRUE(std::regex_search(log.text(), std::regex("program info: bad\r?\n"))) << log.text();
}

TEST_F(HelperLog, SourcesAreHexDumped) {
  const char *strings[] = {"void main() {}", "abc\x01", "zz"};
  const int32_t lengths[] = {-1, 4, 1};
  StderrCapture log;
  // A length of -1 means null-terminated, which gives 14 for the first string. The other two are
  // taken as given, so the byte 0x01 counts and only one z is dumped.
  EXPECT_EQ(ZynGPU_logShaderSources(3, strings, lengths), 14 + 4 + 1);
  EXPECT_EQ(ZynGPU_logShaderSources(1, strings, nullptr), 14);
  const std::string text = log.text();
  // One dump line for each source: three from the first call and one from the second.
  EXPECT_EQ(gputest::countOf(text, " I glsl::src"), 4) << text;
  // The unprintable byte 0x01 appears as a dot in the text column.
  EXPECT_NE(text.find("abc."), std::string::npos) << text;
  EXPECT_EQ(text.find("zz"), std::string::npos) << text;  // one byte of it
}

// The prologue blocks, as the compile hands them to GL.
const char kPrecision[] =
    "#ifdef GL_ES\n# ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n# else\n"
    "precision mediump float;\n# endif\n#endif\n";
// Lets one shader text work on old and new GLSL: DECL_VARYING is out in a vertex shader and in
// elsewhere from 130 on, and varying before that. The tests compare this block character by
// character, so a change to the prologue has to be made here too.
const char kDeclarations[] =
    "#if (ZYNGPU_GLSL_VERSION >= 130)\n# define DECL_IN in\n# if defined(ZYNGPU_SHADER_VERTEX)\n"
    "#   define DECL_VARYING out\n# else\n#   define DECL_VARYING in\n# endif\n#else\n"
    "# define DECL_IN attribute\n# define DECL_VARYING varying\n#endif\n\n"
    "#if defined(ZYNGPU_SHADER_FRAGMENT)\n# if (ZYNGPU_GLSL_VERSION >= 130)\n"
    "#   define FRAGMENTOUTPUT outFragmentColor\nout vec4 FRAGMENTOUTPUT;\n# else\n"
    "#   define FRAGMENTOUTPUT gl_FragColor\n# endif\n#endif\n";

TEST(GLHelpers, TheSourceListOfACompile) {
  // The length 12 ends right after the line break of "#define A 1", so "xyz" must not reach GL.
  const char *headers[] = {"#define A 1\nxyz", "#define B 2\n"};
  const int32_t headerLengths[] = {12, -1};
  const char *bodies[] = {"void main() {}\n"};
  using L = std::vector<std::string>;
  {
    gputest::FakeGL gl;
    gl.version("3.3 (Core Profile)");
    ASSERT_EQ(
        ZynGPU_compileShader(5, GL_FRAGMENT_SHADER, 2, headers, headerLengths, 1, bodies, nullptr),
        0);
    // The version line has to come first, as GLSL allows only comments and blanks before it. The
    // caller's headers come before the precision block and the shader bodies after all macros they
    // may use.
    EXPECT_EQ(gl.sources,
              (L{"#version 330 core\n", "#define ZYNGPU_GLSL_VERSION 330\n", "#define A 1\n",
                 "#define B 2\n", kPrecision, "#define ZYNGPU_SHADER_FRAGMENT 1\n", kDeclarations,
                 "void main() {}\n", "/* END */\n"}));
  }
  {
    gputest::FakeGL gl;
    gl.version("OpenGL ES 2.0 Mesa");
    ASSERT_EQ(ZynGPU_compileShader(5, GL_VERTEX_SHADER, 0, nullptr, nullptr, 1, bodies, nullptr),
              0);
    EXPECT_EQ(gl.sources, (L{"#version 100\n", "#ifndef GL_ES\n# define GL_ES 1\n#endif\n",
                             "#define ZYNGPU_GLSL_VERSION 100\n", kPrecision,
                             "#define ZYNGPU_SHADER_VERTEX 1\n", kDeclarations, "void main() {}\n",
                             "/* END */\n"}));
  }
  {
    // GL below 2.0 without GLSL: no version line and no version define; GLSL 120: no suffix.
    gputest::FakeGL gl;
    gl.version("1.4");
    ASSERT_EQ(ZynGPU_compileShader(5, GL_GEOMETRY_SHADER, 0, nullptr, nullptr, 1, bodies, nullptr),
              0);
    // A geometry shader gets no define for its stage, so the list goes from the precision block
    // straight to the declarations.
    EXPECT_EQ(gl.sources, (L{kPrecision, kDeclarations, "void main() {}\n", "/* END */\n"}));
    gl.version("2.1");
    ASSERT_EQ(ZynGPU_compileShader(5, GL_VERTEX_SHADER, 0, nullptr, nullptr, 1, bodies, nullptr),
              0);
    EXPECT_EQ(gl.sources.at(0), "#version 120\n");
  }
  gputest::FakeGL gl;
  gl.version("3.3");
  EXPECT_EQ(ZynGPU_compileShader(0, GL_VERTEX_SHADER, 0, nullptr, nullptr, 1, bodies, nullptr), -1);
  EXPECT_EQ(ZynGPU_compileShader(5, GL_VERTEX_SHADER, 0, nullptr, nullptr, 0, bodies, nullptr), -1);
  EXPECT_EQ(ZynGPU_compileShader(5, GL_VERTEX_SHADER, 0, nullptr, nullptr, 1, nullptr, nullptr),
            -1);
  // All three calls were refused before any source was handed to GL.
  EXPECT_EQ(gl.shaderSourceCalls, 0);
}

// The rows follow the order of the steps in a compile. Each makes one step fail and expects the
// message of that step, followed by a dump of the sources.
TEST_F(HelperLog, EachFailingStepOfACompileIsLoggedWithTheSources) {
  const char *bodies[] = {"void main() {}\n"};
  struct Case {
    const char *failAfter;  // null: the status says it failed
    const char *message;
  } cases[] = {{"glShaderSource", "load failed for fragment shader"},
               {"glCompileShader", "compilation failed for fragment shader"},
               {"glGetShaderiv", "retrieve compile status failed for fragment shader"},
               {nullptr, "compile status failed for fragment shader"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    gputest::FakeGL gl;
    gl.version("3.3");
    if (c.failAfter) {
      gl.errorsAfter[c.failAfter] = {GL_INVALID_OPERATION};
    } else {
      gl.compileStatus = 0;
    }
    StderrCapture log;
    EXPECT_EQ(ZynGPU_compileShader(5, GL_FRAGMENT_SHADER, 0, nullptr, nullptr, 1, bodies, nullptr),
              -1);
    const std::string text = log.text();
    EXPECT_TRUE(
        std::regex_search(text, std::regex(std::string(" E zyngpu::glhelper +") + c.message)))
        << text;
    EXPECT_NE(text.find(" I glsl::src"), std::string::npos) << text;
  }
}

// A vertex and fragment shader pair written with the prologue's macros; compiled and linked on
// the context current on the calling thread. The version line it got, or "" when it failed.
std::string compileAndLinkPair() {
  // Records the strings handed to GL, so that the version line chosen for a real context can be
  // returned.
  gputest::ShaderSourceRecorder recorded;
  const char *vertex[] = {
      "DECL_IN vec2 position;\nDECL_VARYING vec2 uv;\n",
      "void main() { uv = position; gl_Position = vec4(position, 0.0, 1.0); }\n"};
  const char *fragment[] = {"DECL_VARYING vec2 uv;\n",
                            "void main() { FRAGMENTOUTPUT = vec4(uv, 0.0, 1.0); }\n"};
  const GLuint vs = ZynGPU_createShader(GL_VERTEX_SHADER, 2, vertex, nullptr);
  const GLuint fs = ZynGPU_createShader(GL_FRAGMENT_SHADER, 2, fragment, nullptr);
  std::string line = recorded.strings().empty() ? "" : recorded.strings()[0];
  GLint linked = 0;
  if (vs && fs) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) ZynGPU_logProgramInfo(program);
    // The program goes before its shaders: a shader still attached to a program is only marked
    // when deleted and is freed once the program is gone.
    glDeleteProgram(program);
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return vs && fs && linked ? line : "";
}

TEST(GLShaders, APairCompilesOnGLES32AndGL33Core) {
  EGLTarget es;
  if (!es.make(EGL_OPENGL_ES_API) || !es.current()) GTEST_SKIP() << "no surfaceless EGL here";
  EXPECT_EQ(compileAndLinkPair(), "#version 320 es\n");
  es.release();
  es.destroy();
  EGLDisplay d = gputest::surfacelessDisplay();
  // Needed before the context is created, because the bound API decides whether eglCreateContext
  // makes a desktop or an ES context.
  eglBindAPI(EGL_OPENGL_API);
  const EGLint core[] = {EGL_CONTEXT_MAJOR_VERSION,
                         3,
                         EGL_CONTEXT_MINOR_VERSION,
                         3,
                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                         EGL_NONE};
  EGLContext context =
      eglCreateContext(d, gputest::pbufferConfig(d, EGL_OPENGL_API), EGL_NO_CONTEXT, core);
  ASSERT_TRUE(eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  const std::string line = compileAndLinkPair();
  // The driver may give a later version than the 3.3 asked for, so any 3.x or 4.x number is
  // accepted as long as the core suffix is there.
  EXPECT_TRUE(std::regex_match(line, std::regex("#version [34][0-9]0 core\n"))) << line;
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(d, context);
}

TEST(GLShadersDeathTest, APairCompilesOnGL21) {
  // The driver reports OpenGL 2.1 only when told so before it starts: a fresh child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 when the version is 210 and the pair links with
  // "#version 120", 1 when either fails, and 3 when no context could be made.
  EXPECT_EXIT(
      {
        setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
        setenv("MESA_GLSL_VERSION_OVERRIDE", "120", 1);
        EGLTarget gl;
        if (!gl.make(EGL_OPENGL_API) || !gl.current()) std::exit(3);
        const int32_t v = ZynGPU_getGLVersionNumber();
        std::exit(v == 210 && compileAndLinkPair() == "#version 120\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HelperLog, ABrokenShaderIsLoggedWithItsSource) {
  EGLTarget es;
  if (!es.make(EGL_OPENGL_ES_API) || !es.current()) GTEST_SKIP() << "no surfaceless EGL here";
  const char *broken[] = {"void main() { this is not GLSL; }\n"};
  StderrCapture log;
  // Here the failure comes from the driver's compiler, so the log must hold the failed status, the
  // source and the driver's own info text.
  EXPECT_EQ(ZynGPU_createShader(GL_FRAGMENT_SHADER, 1, broken, nullptr), 0u);
  EXPECT_EQ(ZynGPU_createShader(0x1234, 1, broken, nullptr), 0u);  // not a vertex or fragment type
  const std::string text = log.text();
  EXPECT_NE(text.find("compile status failed for fragment shader"), std::string::npos) << text;
  EXPECT_NE(text.find(" I glsl::src"), std::string::npos) << text;
  EXPECT_NE(text.find("shader info: "), std::string::npos) << text;
  // Neither the failed compile nor the unknown shader type may leave a GL error pending for the
  // caller.
  EXPECT_EQ(glGetError(), 0u);
  es.release();
  es.destroy();
}

}  // namespace
