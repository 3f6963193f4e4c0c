// The stub table and the dlopen helpers: creation, loading, resolution order and the null cases.
#include "zynbinder/stub.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "zynsal/lock.h"

namespace {

// The tests build a stub over this short name table, load it against the real libm or against fake
// resolvers, and read the entries back. cos and sin exist in libm while the middle name does not,
// so index 1 shows what a load does with a name it cannot find. The load callbacks report through
// the shared counter loadCalls, which a test zeroes before it counts. The Library tests at the end
// work on dlopen handles alone.
const char *const kMathNames[] = {"cos", "no_such_function_here", "sin"};

// The result is compared but never called or read through, so it only has to be non-null and
// distinct for each small n: fakeAddress(2) is 0x1002.
void *fakeAddress(int n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + n)); }

int loadCalls = 0;
int countingLoad(ZynStub *) { return ++loadCalls, 0; }
int failingLoad(ZynStub *) { return ++loadCalls, -1; }
// Answers sin with 0x1001 and cos with null, so a test can tell this resolver's answer from the
// address in libm. It reads name[0] and therefore needs a non-null name.
void *resolveToFake(const char *name) { return name[0] == 's' ? fakeAddress(1) : nullptr; }
void *stubResolverNull(ZynStub *, const char *) { return nullptr; }

// Drops the test's reference on leaving the scope, which also covers the early return of a failed
// ASSERT.
struct Stub {
  explicit Stub(ZynStub *s) : stub(s) {}
  ~Stub() { ZynStub_release(stub); }
  ZynStub *stub;
};

TEST(Stub, CreateCopiesTheNameAndKeepsTheBorrowedTable) {
  char name[] = "math";
  Stub s(ZynStub_create(name, 3, kMathNames));
  ASSERT_NE(s.stub, nullptr);
  name[0] = 'X';  // the stub holds a copy
  EXPECT_STREQ(ZynStub_getTableName(s.stub), "math");
  EXPECT_EQ(ZynStub_getCount(s.stub), 3);
  // Comparing pointers, not text, shows that the name table is used in place, so it has to outlive
  // the stub.
  EXPECT_EQ(ZynStub_getName(s.stub, 2), kMathNames[2]);
  // With a count of 3 the valid indexes are 0 to 2, so these two lie just outside either end.
  for (int32_t bad : {-1, 3}) {
    EXPECT_EQ(ZynStub_getName(s.stub, bad), nullptr);
    EXPECT_EQ(ZynStub_getEntry(s.stub, bad), nullptr);
  }
  EXPECT_EQ(ZynStub_getEntry(s.stub, 0), nullptr);             // no entries before a load
  EXPECT_EQ(ZynStub_setEntry(s.stub, 0, fakeAddress(0)), -1);  // nowhere to store yet
  Stub unnamed(ZynStub_create("", 0, nullptr));
  EXPECT_EQ(ZynStub_getTableName(unnamed.stub), nullptr);
  Stub nullName(ZynStub_create(nullptr, 0, nullptr));
  EXPECT_EQ(ZynStub_getTableName(nullName.stub), nullptr);
}

TEST(Stub, EmptyTableLoadsWithoutRunningTheCallback) {
  Stub s(ZynStub_create("empty", 0, kMathNames));
  // If the callback did run, it would both fail the load and raise the counter.
  ZynStub_setLoadCallback(s.stub, failingLoad);
  loadCalls = 0;
  EXPECT_EQ(ZynStub_load(s.stub), 0);
  EXPECT_EQ(loadCalls, 0);
}

TEST(Stub, FailedLoadLeavesAllocatedButEmptyEntries) {
  Stub s(ZynStub_create("math", 3, kMathNames));
  ZynStub_setHandle(s.stub, dlopen("libm.so.6", RTLD_LAZY));
  ZynStub_setLoadCallback(s.stub, failingLoad);
  loadCalls = 0;
  EXPECT_EQ(ZynStub_load(s.stub), -1);
  EXPECT_EQ(loadCalls, 1);
  // The handle could have supplied cos, so null here shows that the callback runs before any name
  // is looked up.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(ZynStub_getEntry(s.stub, i), nullptr);
  EXPECT_EQ(ZynStub_setEntry(s.stub, 1, fakeAddress(1)), 0);  // the entries exist
  // The callback now succeeds, which leaves the hook as the only cause of the next failure.
  ZynStub_setLoadCallback(s.stub, countingLoad);
  ZynStub_setLoadHook(s.stub, failingLoad);
  EXPECT_EQ(ZynStub_load(s.stub), -1);  // a failing hook fails the load as well
  EXPECT_EQ(ZynStub_getEntry(s.stub, 0), nullptr);
  // Once a load succeeds, the entry stored in between stands and only the null ones resolve.
  ZynStub_setLoadHook(s.stub, nullptr);
  ASSERT_EQ(ZynStub_load(s.stub), 0);
  // libm has no function for index 1, so a fresh look-up would have replaced 0x1001 with null.
  EXPECT_EQ(ZynStub_getEntry(s.stub, 1), fakeAddress(1));
  EXPECT_NE(ZynStub_getEntry(s.stub, 0), nullptr);
}

TEST(Stub, LoadResolvesThroughTheHandleAndKeepsWhatIsSet) {
  void *libm = dlopen("libm.so.6", RTLD_LAZY);
  ASSERT_NE(libm, nullptr);
  Stub s(ZynStub_create("math", 3, kMathNames));
  ZynStub_setHandle(s.stub, libm);
  ZynStub_setLoadCallback(s.stub, countingLoad);
  loadCalls = 0;
  ASSERT_EQ(ZynStub_load(s.stub), 0);
  EXPECT_EQ(loadCalls, 1);
  EXPECT_EQ(ZynStub_getEntry(s.stub, 0), dlsym(libm, "cos"));
  EXPECT_EQ(ZynStub_getEntry(s.stub, 1), nullptr);  // a name the library lacks is no error
  EXPECT_EQ(ZynStub_getEntry(s.stub, 2), dlsym(libm, "sin"));
  EXPECT_EQ(ZynStub_setEntry(s.stub, 2, fakeAddress(2)), 0);
  // sin was replaced by 0x1002 above; resolving it again would bring back the address in libm.
  ASSERT_EQ(ZynStub_load(s.stub), 0);  // a second load keeps what is there
  EXPECT_EQ(ZynStub_getEntry(s.stub, 2), fakeAddress(2));
  EXPECT_EQ(ZynStub_clearEntries(s.stub), 0);
  EXPECT_EQ(ZynStub_getEntry(s.stub, 0), nullptr);
  EXPECT_EQ(ZynStub_setEntry(s.stub, 3, fakeAddress(3)), -1);
}

// Three sources can answer a name: the stub resolver, then the name resolver, then the handle. The
// first one that is set decides alone, and a null from it is not passed on to the next. The test
// adds them from the weakest to the strongest, so each new one has to hide the one before.
TEST(Stub, ResolversWinOverTheHandleInTheirOrder) {
  void *libm = dlopen("libm.so.6", RTLD_LAZY);
  Stub s(ZynStub_create("math", 3, kMathNames));
  ZynStub_setHandle(s.stub, libm);
  EXPECT_EQ(ZynStub_resolve(s.stub, "cos"), dlsym(libm, "cos"));
  ZynStub_setNameResolver(s.stub, resolveToFake);
  EXPECT_EQ(ZynStub_resolve(s.stub, "sin"), fakeAddress(1));
  EXPECT_EQ(ZynStub_resolve(s.stub, "cos"), nullptr);  // its null is the answer too
  ZynStub_setStubResolver(s.stub, stubResolverNull);
  EXPECT_EQ(ZynStub_resolve(s.stub, "sin"), nullptr);
  // A load asks the same resolver: it finds nothing for the three names, yet the load succeeds.
  ASSERT_EQ(ZynStub_load(s.stub), 0);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(ZynStub_getEntry(s.stub, i), nullptr);
  EXPECT_EQ(ZynStub_resolve(s.stub, ""), nullptr);
  EXPECT_EQ(ZynStub_resolve(s.stub, nullptr), nullptr);
  ZynStub_setStubResolver(s.stub, nullptr);
  ZynStub_setNameResolver(s.stub, nullptr);
  ZynStub_setHandle(s.stub, nullptr);
  EXPECT_EQ(ZynStub_resolve(s.stub, "cos"), nullptr);  // nothing to look in
}

TEST(Stub, IsAnObjectOfItsOwnClass) {
  ZynStub *stub = ZynStub_create("refs", 3, kMathNames);
  ASSERT_NE(ZynStub_class(), nullptr);
  EXPECT_STREQ(ZynClass_name(ZynStub_class()), "ZynStub");
  EXPECT_EQ(ZynStub_isInstance(stub), 1);
  EXPECT_EQ(ZynStub_isShared(stub), 0);
  // Retain returns the same pointer and adds a second holder, which is what makes the stub shared.
  // The release below takes that extra reference back.
  EXPECT_EQ(ZynStub_retain(stub), stub);
  EXPECT_EQ(ZynStub_isShared(stub), 1);
  ZynStub_release(stub);
  ASSERT_EQ(ZynStub_load(stub), 0);
  EXPECT_EQ(ZynStub_recycle(stub), nullptr);  // the class has no recycle callback
  ZynStub_release(stub);
  ZynMPTls *other = ZynMPTls_new();
  EXPECT_EQ(ZynStub_isInstance(other), 0);
  ZynMPTls_release(other);
  EXPECT_EQ(ZynStub_isInstance(nullptr), 0);
  ZynStub *fresh = ZynStub_new();
  EXPECT_EQ(ZynStub_getCount(fresh), 0);
  EXPECT_EQ(ZynStub_getTableName(fresh), nullptr);
  EXPECT_EQ(ZynStub_getEntry(fresh, 0), nullptr);
  ZynStub_release(fresh);
}

TEST(Stub, NullStubGivesNeutralResults) {
  EXPECT_EQ(ZynStub_load(nullptr), -1);
  EXPECT_EQ(ZynStub_setEntry(nullptr, 0, fakeAddress(0)), -1);
  EXPECT_EQ(ZynStub_clearEntries(nullptr), 0);
  EXPECT_EQ(ZynStub_getCount(nullptr), 0);
  EXPECT_EQ(ZynStub_getName(nullptr, 0), nullptr);
  EXPECT_EQ(ZynStub_getEntry(nullptr, 0), nullptr);
  EXPECT_EQ(ZynStub_getHandle(nullptr), nullptr);
  EXPECT_EQ(ZynStub_resolve(nullptr, "cos"), nullptr);
  EXPECT_EQ(ZynStub_setHandle(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZynStub_setLoadCallback(nullptr, countingLoad), nullptr);
  EXPECT_EQ(ZynStub_setProcAddress(nullptr, resolveToFake), nullptr);
  EXPECT_EQ(ZynStub_retain(nullptr), nullptr);
  EXPECT_EQ(ZynStub_recycle(nullptr), nullptr);
  EXPECT_EQ(ZynStub_isShared(nullptr), 0);
  ZynStub_release(nullptr);
}

TEST(Library, OpenSymbolAndCloseRefuseWhatTheyCannotUse) {
  EXPECT_EQ(ZynLibrary_open(nullptr), nullptr);
  EXPECT_EQ(ZynLibrary_open(""), nullptr);
  EXPECT_EQ(ZynLibrary_open("libzyn-no-such-library.so"), nullptr);
  void *libm = ZynLibrary_open("libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_EQ(ZynLibrary_symbol(libm, "cos"), dlsym(libm, "cos"));
  EXPECT_EQ(ZynLibrary_symbol(libm, ""), nullptr);
  EXPECT_EQ(ZynLibrary_symbol(libm, nullptr), nullptr);
  // No search of the global scope or of the libraries after the caller.
  EXPECT_EQ(ZynLibrary_symbol(nullptr, "malloc"), nullptr);
  // RTLD_NEXT is a marker value and not a loaded library; dlsym itself would accept it and search
  // on from the caller.
  EXPECT_EQ(ZynLibrary_symbol(RTLD_NEXT, "malloc"), nullptr);
  EXPECT_EQ(ZynLibrary_close(nullptr), -1);
  EXPECT_EQ(ZynLibrary_close(libm), 0);
}

TEST(Library, OpenFirstTakesTheFirstUsableFileInOrder) {
  // dlopen gives the same handle for a library that is already loaded, so comparing handles tells
  // which file was opened. This reference also keeps libm loaded through all the cases.
  void *libm = dlopen("libm.so.6", RTLD_LAZY);
  struct Case {
    std::vector<const char *> files;
    const char *symbol;
    void *expected;
  };
  const Case cases[] = {
      {{"libzyn-missing.so", "libm.so.6", "libc.so.6", nullptr}, nullptr, libm},
      {{"libzyn-missing.so", "libm.so.6", "libc.so.6", nullptr}, "", libm},
      // libc lacks cos: it is passed over (and closed) for the next file.
      {{"libc.so.6", "libm.so.6", nullptr}, "cos", libm},
      {{"libc.so.6", nullptr}, "cos", nullptr},
      // An empty string ends the list: what follows is never tried.
      {{"libzyn-missing.so", "", "libm.so.6", nullptr}, nullptr, nullptr},
      {{nullptr, "libm.so.6"}, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZynLibrary_openFirst(c.files.data(), c.symbol), c.expected)
        << c.files[0] << " " << (c.symbol ? c.symbol : "(null)");
  }
  EXPECT_EQ(ZynLibrary_openFirst(nullptr, nullptr), nullptr);
}

}  // namespace
