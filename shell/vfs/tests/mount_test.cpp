// Mounts made from C: byte arrays kept alive by their mount, and the built-in mounts that need
// pieces of the executable (the VFS root, the core archive) failing cleanly without them.
#include <gtest/gtest.h>

#include <string>

#include "qvfs/qvfs.h"
#include "zynsal/buffer.h"

namespace {

void put16(std::string &s, uint16_t v) { s += char(v & 0xff), s += char(v >> 8); }
void put32(std::string &s, uint32_t v) { put16(s, uint16_t(v)), put16(s, uint16_t(v >> 16)); }

// One stored entry "x.txt" holding "hi", CRC included.
std::string tinyZip() {
  std::string z;
  put32(z, 0x04034b50), put16(z, 20), put16(z, 0), put16(z, 0), put32(z, 0);
  put32(z, 0xd8932aac), put32(z, 2), put32(z, 2), put16(z, 5), put16(z, 0);
  z += "x.txthi";
  size_t cd = z.size();
  put32(z, 0x02014b50), put16(z, 20), put16(z, 20), put16(z, 0), put16(z, 0), put32(z, 0);
  put32(z, 0xd8932aac), put32(z, 2), put32(z, 2), put16(z, 5), put16(z, 0), put16(z, 0);
  put16(z, 0), put16(z, 0), put32(z, 0), put32(z, 0);
  z += "x.txt";
  size_t cdSize = z.size() - cd;
  put32(z, 0x06054b50), put16(z, 0), put16(z, 0), put16(z, 1), put16(z, 1);
  put32(z, uint32_t(cdSize)), put32(z, uint32_t(cd)), put16(z, 0);
  return z;
}

class Mount : public testing::Test {
 protected:
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
  void SetUp() override { interp_ = Tcl_CreateInterp(); }
  void TearDown() override { Tcl_DeleteInterp(interp_); }
  Tcl_Obj *obj(const char *s) {
    Tcl_Obj *o = Tcl_NewStringObj(s, -1);
    Tcl_IncrRefCount(o);
    held_.push_back(o);
    return o;
  }
  ~Mount() override {
    for (Tcl_Obj *o : held_) Tcl_DecrRefCount(o);
  }
  Tcl_Interp *interp_ = nullptr;
  std::vector<Tcl_Obj *> held_;
};

TEST_F(Mount, ByteArrayIsHeldUntilUnmount) {
  std::string zip = tinyZip();
  ZynByteArray *bytes = ZynByteArray_wrapFlagged(zip.data(), zip.size(), nullptr, nullptr);
  ASSERT_NE(bytes, nullptr);
  QvfsArchive *a = Qvfs_mountBuffer(interp_, bytes, obj("/cmount"), nullptr, 0, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(ZynByteArray_isShared(bytes));
  EXPECT_EQ(QvfsNode_size(Qvfs_lookup(obj("/cmount/x.txt"), nullptr, nullptr, nullptr)), 2);
  ASSERT_EQ(Qvfs_unmount(interp_, Tcl_GetObjResult(interp_)), TCL_OK);
  EXPECT_FALSE(ZynByteArray_isShared(bytes));
  ZynByteArray_release(bytes);
}

TEST_F(Mount, BuiltInMountsFailWithoutTheirPieces) {
  std::string zip = tinyZip();
  // No VFS root is linked into this test, so module archives cannot be placed.
  EXPECT_EQ(
      Qvfs_mountModuleArchive(interp_, "mod", reinterpret_cast<const unsigned char *>(zip.data()),
                              int32_t(zip.size())),
      1);
  EXPECT_EQ(Qvfs_mountVfsType(interp_, obj("extensions"), obj("/ext")), 1);
  EXPECT_EQ(Qvfs_mountVfsType(interp_, obj("nonsense"), obj("/ext")), 1);
  EXPECT_STREQ(Tcl_GetStringResult(interp_),
               "bad vfstype \"nonsense\": must be core or extensions");
}

}  // namespace
