// The process runtime (arguments, paths, user data, permissions), the exit list's order and
// cancelling, and the error word.
#include "zynsal/runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support.h"

// Exercises the process runtime, the process-wide error word and the exit list. The first test
// works on the shared instance; the later tests that need a runtime make their own with
// ZynRuntime_new, so arguments, paths and handlers do not carry over from one test to the next.
// The exit list test runs in a child process, since its callbacks fire when a process ends, and
// the parent judges them by the child's output and status.
TEST(Runtime, SingletonKnowsTheExecutable) {
  ZynRuntime *rt = ZynRuntime_get();
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(ZynRuntime_get(), rt);
  EXPECT_EQ(ZynRuntime_isInstance(rt), 1);
  char buf[4096];
  // readlink adds no terminating NUL, so one byte is kept free for it and n marks where it goes.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  buf[n] = '\0';
  EXPECT_STREQ(ZynRuntime_getExecutablePath(rt), buf);
  const char *argv[] = {"prog", "a"};
  // init fills the same instance that get returned, so these arguments stay in the shared runtime
  // after the test.
  EXPECT_EQ(ZynRuntime_init(2, argv), rt);
  EXPECT_STREQ(ZynRuntime_argumentAt(rt, 1), "a");
  ZynRuntime *fresh = ZynRuntime_new();
  EXPECT_NE(fresh, rt);
  EXPECT_EQ(ZynRuntime_getExecutablePath(fresh), nullptr);
  EXPECT_EQ(ZynRuntime_release(fresh), 0);
}

TEST(Runtime, ArgumentsArePrivateCopies) {
  ZynRuntime *rt = ZynRuntime_new();
  char first[] = "one";
  const char *argv[] = {first, "two", "three"};
  ASSERT_EQ(ZynRuntime_setArguments(rt, 3, argv), 0);
  // Changing the caller's array now would show up below if just the pointer had been kept.
  first[0] = 'X';
  EXPECT_EQ(ZynRuntime_getArgc(rt), 3);
  EXPECT_STREQ(ZynRuntime_getArgv(rt)[0], "one");
  EXPECT_STREQ(ZynRuntime_argumentAt(rt, 2), "three");
  EXPECT_EQ(ZynRuntime_argumentAt(rt, 3), nullptr);  // index equal to the count
  EXPECT_EQ(ZynRuntime_argumentAt(rt, -1), nullptr);
  // A null vector with a positive count is refused and the old arguments stay.
  EXPECT_EQ(ZynRuntime_setArguments(rt, 2, nullptr), -1);
  EXPECT_EQ(ZynRuntime_getArgc(rt), 3);
  // A count of zero clears the arguments even when the vector is not null, and getArgv then gives
  // null.
  EXPECT_EQ(ZynRuntime_setArguments(rt, 0, argv), 0);
  EXPECT_EQ(ZynRuntime_getArgc(rt), 0);
  EXPECT_EQ(ZynRuntime_getArgv(rt), nullptr);
  ZynRuntime_release(rt);
}

TEST(Runtime, PathsCopiedAndClearedByEmptyText) {
  ZynRuntime *rt = ZynRuntime_new();
  EXPECT_EQ(ZynRuntime_setExecutablePath(rt, "/bin/qorn"), 0);
  EXPECT_STREQ(ZynRuntime_getExecutablePath(rt), "/bin/qorn");
  EXPECT_EQ(ZynRuntime_setExecutablePath(rt, ""), 0);
  EXPECT_EQ(ZynRuntime_getExecutablePath(rt), nullptr);
  EXPECT_EQ(ZynRuntime_setAuxString(rt, "aux"), 0);
  EXPECT_STREQ(ZynRuntime_getAuxString(rt), "aux");
  EXPECT_EQ(ZynRuntime_setAuxString(rt, nullptr), 0);
  EXPECT_EQ(ZynRuntime_getAuxString(rt), nullptr);
  ZynRuntime_setExecutablePath(rt, "/freed/with/the/runtime");
  ZynRuntime_release(rt);
}

namespace {
// The callback is a plain function and carries no state, so it logs here. The string outlives a
// test, hence the clear before use.
std::string gReleased;
void noteRelease(ZynRuntime *, void *data) { gReleased += static_cast<const char *>(data); }
}  // namespace

TEST(Runtime, UserDataReleasedOnReplaceAndDestroy) {
  gReleased.clear();
  ZynRuntime *rt = ZynRuntime_new();
  char a[] = "A", b[] = "B";
  ZynRuntime_setUserData(rt, a, noteRelease);
  EXPECT_EQ(ZynRuntime_getUserData(rt), a);
  // The old data is handed to its callback during the replacement, and B follows at release, which
  // gives AB.
  ZynRuntime_setUserData(rt, b, noteRelease);
  EXPECT_EQ(gReleased, "A");
  EXPECT_EQ(ZynRuntime_getUserData(rt), b);
  ZynRuntime_release(rt);
  EXPECT_EQ(gReleased, "AB");
}

TEST(Runtime, PermissionRunAndMode) {
  ZynRuntime *rt = ZynRuntime_new();
  // With no handler set, or with no runtime, a request is answered with 1.
  EXPECT_EQ(ZynRuntime_requestPermission(rt, "camera", 1), 1);
  EXPECT_EQ(ZynRuntime_requestPermission(nullptr, "camera", 1), 1);
  ZynRuntime_setPermissionHandler(rt, [](ZynRuntime *, const char *name, int32_t mode) {
    return std::string(name) == "camera" ? mode * 10 : 0;
  });
  // The handler's result comes back unchanged: mode 3 gives 3 * 10 = 30.
  EXPECT_EQ(ZynRuntime_requestPermission(rt, "camera", 3), 30);
  EXPECT_EQ(ZynRuntime_requestPermission(rt, "mic", 3), 0);
  EXPECT_EQ(ZynRuntime_isMode2(rt), 0);

  // run holds a reference for the call.
  int32_t seenCount = 0;
  EXPECT_EQ(ZynRuntime_run(
                rt,
                [](ZynRuntime *r, void *d) {
                  *static_cast<int32_t *>(d) = ZynObject_refCount(r);
                  return 7;
                },
                &seenCount),
            7);
  EXPECT_EQ(seenCount, 2);
  EXPECT_EQ(ZynRuntime_run(rt, nullptr, nullptr), -1);
  EXPECT_EQ(ZynRuntime_run(
                nullptr, [](ZynRuntime *, void *) { return 0; }, nullptr),
            -1);
  ZynRuntime_release(rt);
}

TEST(Runtime, NullRuntimeGivesNeutralResults) {
  EXPECT_EQ(ZynRuntime_setArguments(nullptr, 0, nullptr), -1);
  EXPECT_EQ(ZynRuntime_getArgc(nullptr), 0);
  EXPECT_EQ(ZynRuntime_getArgv(nullptr), nullptr);
  EXPECT_EQ(ZynRuntime_argumentAt(nullptr, 0), nullptr);
  EXPECT_EQ(ZynRuntime_setExecutablePath(nullptr, "x"), -1);
  EXPECT_EQ(ZynRuntime_getExecutablePath(nullptr), nullptr);
  EXPECT_EQ(ZynRuntime_setUserData(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZynRuntime_getUserData(nullptr), nullptr);
  EXPECT_EQ(ZynRuntime_setPermissionHandler(nullptr, nullptr), -1);
  EXPECT_EQ(ZynRuntime_isMode2(nullptr), 0);
  EXPECT_EQ(ZynRuntime_retain(nullptr), nullptr);
  EXPECT_EQ(ZynRuntime_release(nullptr), 0);
}

TEST(ErrorWord, ProcessWide) {
  ZynSys_setLastError(1);
  EXPECT_EQ(ZynSys_getLastError(), 1);
  ZynSys_setLastError(0);
  EXPECT_EQ(ZynSys_getLastError(), 0);
}

namespace {
// write goes straight to the descriptor, so the output does not depend on stdio being flushed
// while the process exits.
void say(void *text) {
  const char *t = static_cast<const char *>(text);
  (void)!write(1, t, strlen(t));
}
}  // namespace

TEST(ExitList, RunsNewestFirstAndSkipsCancelled) {
  auto r = zyntest::runInChild([] {
    // Each failing step returns its own status, which tells the parent where the child stopped.
    if (ZynExit_cancel(nullptr) != -1) return 1;
    ZynExit_register(say, const_cast<char *>("A"));
    ZynExitEntry *b = ZynExit_register(say, const_cast<char *>("B"));
    ZynExit_register(say, const_cast<char *>("C"));
    ZynExitEntry *d = ZynExit_register(say, const_cast<char *>("D"));
    // A callback registering during the run is refused and never runs.
    ZynExit_register(
        [](void *) {
          // The exclamation mark would appear in the output if the late entry were accepted.
          if (ZynExit_register(say, const_cast<char *>("late")) != nullptr) say((void *)"!");
        },
        nullptr);
    if (ZynExit_register(nullptr, nullptr) != nullptr) return 2;
    if (ZynExit_cancel(b) != 0 || ZynExit_cancel(d) != 0) return 3;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  // Five entries are registered. With B and D cancelled, the last one runs first and prints
  // nothing, then C and A follow.
  EXPECT_EQ(r.out, "CA");
}
