// Mounts made from C: byte arrays kept alive by their mount, the built-in mounts that take their
// pieces (the VFS root, the core archive) from the program above, and the name counter.
#include <gtest/gtest.h>

#include <string>

#include "qvfs/qvfs.h"
#include "qvfs_internal.h"
#include "zip_fixture.h"
#include "zynsal/buffer.h"

namespace {

// Exercises the C mount calls against small in-memory archives, checking results both directly and
// through Tcl scripts that open the mounted files. Every test gets a new interpreter with the
// package set up. A successful mount leaves its id as the interpreter's result, so a test must
// read or copy that id before it runs anything else there. Tests that leave mounts behind end by
// unmounting every listed id.
class Mount : public testing::Test {
 protected:
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    Qvfs_packageInit(interp_);
  }
  // The root source and the core archive are set without naming an interpreter, so they are reset
  // here by hand; the built-in mount tests begin by expecting that neither is there.
  void TearDown() override {
    Qvfs_setVfsRootSource(nullptr);
    Qvfs_setCoreArchive(nullptr, 0);
    Tcl_DeleteInterp(interp_);
  }
  // Keeps one reference for the whole test, dropped in the destructor after TearDown, so callers
  // can pass the object on without counting it.
  Tcl_Obj *obj(const char *s) {
    Tcl_Obj *o = Tcl_NewStringObj(s, -1);
    Tcl_IncrRefCount(o);
    held_.push_back(o);
    return o;
  }
  // A failing script yields "error: " and its message, so a comparison with the expected text
  // fails and shows the cause.
  std::string eval(const char *script) {
    int code = Tcl_Eval(interp_, script);
    std::string r = Tcl_GetStringResult(interp_);
    return code == TCL_OK ? r : "error: " + r;
  }
  ~Mount() override {
    for (Tcl_Obj *o : held_) Tcl_DecrRefCount(o);
  }
  Tcl_Interp *interp_ = nullptr;
  std::vector<Tcl_Obj *> held_;
};

// One stored entry of 2 bytes and one deflated entry of 7; the tests compare these sizes with
// QvfsNode_size.
const std::string kZip = qvfstest::zip({{"x.txt", "hi"}, {"lib/pkgIndex.tcl", "# none\n", true}});
const unsigned char *bytesOf(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

TEST_F(Mount, ByteArrayIsHeldUntilUnmount) {
  std::string zip = kZip;
  ZynByteArray *bytes = ZynByteArray_wrapFlagged(zip.data(), zip.size(), nullptr, nullptr);
  ASSERT_NE(bytes, nullptr);
  QvfsArchive *a = Qvfs_mountBuffer(interp_, bytes, obj("/cmount"), nullptr, 0, 1);
  ASSERT_NE(a, nullptr);
  // Shared means the mount holds a reference of its own beside the test's.
  EXPECT_TRUE(ZynByteArray_isShared(bytes));
  QvfsArchive *found = nullptr;
  const char *id = nullptr;
  QvfsNode *node = Qvfs_lookup(obj("/cmount/x.txt"), &found, &id, nullptr);
  EXPECT_EQ(found, a);
  EXPECT_STREQ(id, Tcl_GetStringResult(interp_));
  EXPECT_EQ(QvfsNode_size(node), 2);
  // The lookup handed out a reference that would keep the archive alive past the unmount, and the
  // byte array with it, so it goes first.
  QvfsArchive_release(found);
  ASSERT_EQ(Qvfs_unmount(interp_, Tcl_GetObjResult(interp_)), TCL_OK);
  EXPECT_FALSE(ZynByteArray_isShared(bytes));
  ZynByteArray_release(bytes);
}

// A reference from a query keeps the archive, its tree and its id readable after the unmount.
TEST_F(Mount, QueriedArchivesOutliveTheirUnmount) {
  ASSERT_NE(Qvfs_mountMemoryCopy(interp_, bytesOf(kZip), int32_t(kZip.size()), obj("/held"),
                                 nullptr, 0, 1),
            nullptr);
  // Copied because later calls on the interpreter replace its result, while the id is still needed
  // after the unmount.
  Tcl_Obj *id = Tcl_DuplicateObj(Tcl_GetObjResult(interp_));
  Tcl_IncrRefCount(id);
  QvfsArchive *byId = Qvfs_findMount(Tcl_GetString(id));
  QvfsArchive *byPath = nullptr;
  const char *pathId = nullptr;
  // The node and pathId belong to the archive and stay readable only while a reference such as
  // byPath is held.
  QvfsNode *node = Qvfs_lookup(obj("/held/lib/pkgIndex.tcl"), &byPath, &pathId, nullptr);
  ASSERT_NE(byId, nullptr);
  ASSERT_EQ(Qvfs_unmount(interp_, id), TCL_OK);
  EXPECT_EQ(Qvfs_findMount(Tcl_GetString(id)), nullptr);
  EXPECT_EQ(QvfsArchive_kind(byId), QVFS_ARCHIVE_MEMORY);
  EXPECT_STREQ(QvfsArchive_mountId(byId), Tcl_GetString(id));
  EXPECT_STREQ(pathId, Tcl_GetString(id));
  EXPECT_EQ(QvfsNode_size(node), 7);
  QvfsArchive_release(byId);
  QvfsArchive_release(byPath);
  Tcl_DecrRefCount(id);
}

// The object is made on the first call and its reference is never dropped, so each call returns
// the same live path.
Tcl_Obj *testRoot() {
  static Tcl_Obj *root = [] {
    Tcl_Obj *r = Tcl_NewStringObj("/vfsroot", -1);
    Tcl_IncrRefCount(r);
    return r;
  }();
  return root;
}

TEST_F(Mount, ModuleArchivesMountBelowTheRootHandedDown) {
  // No root yet: there is nowhere to put the archive.
  EXPECT_EQ(Qvfs_mountModuleArchive(interp_, "mod", bytesOf(kZip), int32_t(kZip.size())), 1);
  Qvfs_setVfsRootSource(testRoot);
  ASSERT_EQ(Qvfs_mountModuleArchive(interp_, "mod", bytesOf(kZip), int32_t(kZip.size())), 0);
  EXPECT_EQ(eval("set f [open /vfsroot/modules/mod/x.txt]; read $f"), "hi");
  // The channel is closed first, since an open one would make the final unmount fail, and the
  // catch there would hide it.
  EXPECT_EQ(eval("close $f; lsort [glob -tails -directory /vfsroot/modules/mod *]"), "lib x.txt");
  // Ten bytes end inside the first local header, so the mount must fail and leave no directory
  // behind.
  EXPECT_EQ(Qvfs_mountModuleArchive(interp_, "bad", bytesOf(kZip), 10), 1);
  EXPECT_EQ(eval("file exists /vfsroot/modules/bad"), "0");
  eval("foreach id [qvfs::mount] { catch {qvfs::unmount $id} }");
}

TEST_F(Mount, TheCoreArchiveIsTheOneHandedDown) {
  EXPECT_EQ(Qvfs_mountVfsType(interp_, obj("core"), obj("/core")), 1);
  Qvfs_setCoreArchive(bytesOf(kZip), int32_t(kZip.size()));
  // A null type stands for core.
  EXPECT_EQ(Qvfs_mountVfsType(interp_, nullptr, obj("/core")), 0);
  EXPECT_EQ(eval("qvfs::exists /core/x.txt"), "1");
  EXPECT_EQ(Qvfs_mountVfsType(interp_, obj("extensions"), obj("/ext")), 1);
  EXPECT_EQ(Qvfs_mountVfsType(interp_, obj("nonsense"), obj("/ext")), 1);
  EXPECT_STREQ(Tcl_GetStringResult(interp_),
               "bad vfstype \"nonsense\": must be core or extensions");
  eval("foreach id [qvfs::mount] { catch {qvfs::unmount $id} }");
}

TEST_F(Mount, NamesKeepTheirFormPastThirtyTwoBits) {
  struct Case {
    uint64_t next;
    const char *name;
  } cases[] = {{2147483647u, "zchan2147483647"},
               {2147483648u, "zchan2147483648"},
               {4294967296u, "zchan4294967296"},
               {UINT64_MAX, "zchan18446744073709551615"}};
  // Each case sets the number that the next name will carry, up to the largest 64-bit value.
  for (const Case &c : cases) {
    qvfs::detail::setNameCounter(c.next);
    Tcl_Obj *name = Qvfs_uniqueName("zchan");
    EXPECT_STREQ(Tcl_GetString(name), c.name);
    Tcl_BounceRefCount(name);
  }
  // Channels and mounts keep working with such numbers.
  qvfs::detail::setNameCounter(4294967296u);
  ASSERT_NE(Qvfs_mountMemoryCopy(interp_, bytesOf(kZip), int32_t(kZip.size()), obj("/big"), nullptr,
                                 0, 1),
            nullptr);
  // The mount takes 4294967296 and the channel opened next takes 4294967297: both prefixes draw on
  // one counter.
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "qvfs4294967296");
  EXPECT_EQ(eval("set f [open /big/x.txt]; list $f [read $f] [close $f]"), "zchan4294967297 hi {}");
  eval("foreach id [qvfs::mount] { catch {qvfs::unmount $id} }");
}

}  // namespace
