// The GL module with tables resolved by fake lookup functions (every real GL dispatcher here
// resolves every gl* name): a name one context resolves and another does not, arguments of every
// kind passing unchanged, and the reference that a thread's slot holds on its table.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zynbinder/stub_gl.h"

namespace {

int calls = 0;
float gotColor[4];
GLenum gotMode = 0;
GLint gotFirst = 0;
GLsizei gotCount = 0;

void clearColorA(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
  ++calls;
  gotColor[0] = r, gotColor[1] = g, gotColor[2] = b, gotColor[3] = a;
}
void drawArraysA(GLenum mode, GLint first, GLsizei count) {
  ++calls;
  gotMode = mode, gotFirst = first, gotCount = count;
}
GLenum errorA() { return GL_INVALID_VALUE; }
const GLubyte *stringA(GLenum) { return reinterpret_cast<const GLubyte *>("context A"); }
const GLubyte *stringB(GLenum) { return reinterpret_cast<const GLubyte *>("context B"); }

// Context A has everything the tests call; context B, an older driver, only glGetString.
void *resolveA(const char *name) {
  if (!std::strcmp(name, "glClearColor")) return reinterpret_cast<void *>(clearColorA);
  if (!std::strcmp(name, "glDrawArrays")) return reinterpret_cast<void *>(drawArraysA);
  if (!std::strcmp(name, "glGetError")) return reinterpret_cast<void *>(errorA);
  if (!std::strcmp(name, "glGetString")) return reinterpret_cast<void *>(stringA);
  return nullptr;
}
void *resolveB(const char *name) {
  return std::strcmp(name, "glGetString") ? nullptr : reinterpret_cast<void *>(stringB);
}

ZynStub *loaded(ZynStubNameResolver resolve) {
  ZynStub *t = ZynStubGL_new();
  ZynStub_setNameResolver(t, resolve);
  EXPECT_EQ(ZynStub_load(t), 0);
  return t;
}

const char *version() { return reinterpret_cast<const char *>(glGetString(GL_VERSION)); }

TEST(GLModule, EachThreadReachesItsOwnContextsEntries) {
  ZynStub *a = loaded(resolveA), *b = loaded(resolveB);
  const int32_t clear = ZynStubGL_indexOf("glClearColor");
  EXPECT_NE(ZynStub_getEntry(a, clear), nullptr);
  EXPECT_EQ(ZynStub_getEntry(b, clear), nullptr);
  ASSERT_EQ(ZynStubGL_setCurrent(a), 0);
  calls = 0;
  glClearColor(0.25f, -1.5f, 1e-30f, 3.0f);
  glDrawArrays(GL_TRIANGLES, -7, 1 << 20);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(gotColor[0], 0.25f);
  EXPECT_EQ(gotColor[1], -1.5f);
  EXPECT_EQ(gotColor[2], 1e-30f);
  EXPECT_EQ(gotColor[3], 3.0f);
  EXPECT_EQ(gotMode, static_cast<GLenum>(GL_TRIANGLES));
  EXPECT_EQ(gotFirst, -7);
  EXPECT_EQ(gotCount, 1 << 20);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_VALUE));
  std::thread([&] {
    EXPECT_EQ(ZynStubGL_getCurrent(), nullptr);
    ZynStubGL_setCurrent(b);
    EXPECT_STREQ(version(), "context B");
    EXPECT_EQ(glGetError(), 0u);  // B did not resolve it: no error rather than a stop
  }).join();
  EXPECT_STREQ(version(), "context A");
  ZynStubGL_setCurrent(nullptr);
  ZynStubGL_release(a);
  ZynStubGL_release(b);
}

TEST(GLModule, AThreadsSlotHoldsAReferenceUntilItRebindsOrEnds) {
  ZynStub *a = loaded(resolveA), *b = loaded(resolveB);
  ZynStubGL_setCurrent(a);
  EXPECT_TRUE(ZynStub_isShared(a));
  ZynStubGL_setCurrent(b);  // binding another table gives a's reference back
  EXPECT_FALSE(ZynStub_isShared(a));
  EXPECT_TRUE(ZynStub_isShared(b));
  std::thread([&] { ZynStubGL_setCurrent(a); }).join();  // the thread ended with a bound
  EXPECT_FALSE(ZynStub_isShared(a));
  // The caller's release leaves the slot's reference: b stays usable while bound.
  ZynStubGL_release(b);
  EXPECT_STREQ(version(), "context B");
  ZynStubGL_setCurrent(nullptr);
  ZynStubGL_release(a);
}

TEST(GLModule, ATableBoundBeforeItsLoadIsCalledOnceLoaded) {
  ZynStub *t = ZynStubGL_getOrCreateCurrent();  // new, unloaded, owned by the slot
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ZynStubGL_getCurrent(), t);
  EXPECT_EQ(glGetError(), 0u);
  ZynStub_setNameResolver(t, resolveB);
  ASSERT_EQ(ZynStub_load(t), 0);
  EXPECT_STREQ(version(), "context B");
  EXPECT_EQ(ZynStubGL_getOrCreateCurrent(), t);
  ZynStubGL_setCurrent(nullptr);  // frees it
}

// The main thread's thread-local objects go first when the process exits, before the exit
// handlers and static destructors, which may still call GL while the context is current.
TEST(GLModuleDeathTest, TheMainThreadKeepsItsTableWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZynStubGL_setCurrent(loaded(resolveA));
        std::atexit([] { std::fprintf(stderr, "at exit: %s\n", version()); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "at exit: context A");
}

TEST(GLModuleDeathTest, AMissingEntryOrNoTableStopsWithOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(glClearColor(0, 0, 0, 0), ::testing::KilledBySignal(SIGTRAP),
              "^[^\n]*zynbinder::gl +cannot call glClearColor: no context is current on this "
              "thread, so no gl table is bound[^\n]*\n$");
  EXPECT_EXIT(
      {
        ZynStubGL_setCurrent(loaded(resolveB));
        glClearColor(0, 0, 0, 0);
      },
      ::testing::KilledBySignal(SIGTRAP),
      "zynbinder::gl +cannot call glClearColor: the current context's gl table lacks it");
}

}  // namespace
