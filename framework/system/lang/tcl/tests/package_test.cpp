// The package's native side: the function table, the value type found or registered once, and
// tensors read from values of every type.
#include <gtest/gtest.h>

#include <cstring>

#include "zyntcl/zyntcl.h"
#include "zyntcl_internal.h"
#include "zyntcl_support.h"

using zyntcl::test::WithInterp;

namespace {

// The tests drive the package from C++ against the interpreter that the fixture creates for each
// of them. They check that the function table gives the same functions directly and through the
// package record, and that the tensor value type stays one object across interpreters. Values are
// then turned into tensors and tensors into text, with known numbers compared at both ends. The
// last test makes objects by script and fetches them by handle. Tensors are mostly held in a
// TensorPtr, which drops one reference, while Tcl values are counted by hand.
struct TensorRelease {
  void operator()(ZynTensor *t) const { ZynTensor_release(t); }
};
using TensorPtr = std::unique_ptr<ZynTensor, TensorRelease>;

// A new Tcl value starts with no references, so a callee that takes and drops one would free it.
// The caller owns the reference taken here and ends it with Tcl_DecrRefCount.
Tcl_Obj *text(const char *s) {
  Tcl_Obj *v = Tcl_NewStringObj(s, -1);
  Tcl_IncrRefCount(v);
  return v;
}

}  // namespace

TEST_F(WithInterp, FunctionTableInItsOrder) {
  ZynTclApi api;
  // An entry that the fill leaves out then compares as null instead of as stack garbage.
  std::memset(&api, 0, sizeof api);
  EXPECT_EQ(ZynTcl_fillApi(&api), 0);
  EXPECT_EQ(api.getTensorFromObj, Tcl_GetTensorFromObj);
  EXPECT_EQ(api.newTensorObj, Tcl_NewTensorObj);
  EXPECT_EQ(api.newChannelStream, ZynTcl_newChannelStream);
  EXPECT_EQ(api.newStreamChannel, ZynTcl_newStreamChannel);
  EXPECT_EQ(ZynTcl_fillApi(nullptr), -1);
  // Other packages reach the table through the record.
  QornUtilsApiProc *proc = QornUtilsPackage_getApiProc(QornUtils_findPackage(interp, "zyn"));
  ASSERT_NE(proc, nullptr);
  // The proc writes through an untyped pointer, so plain slots can take the place of ZynTclApi;
  // the array needs room for every entry the proc stores.
  void *table[4] = {};
  EXPECT_EQ(proc(table), 0);
  EXPECT_EQ(table[0], reinterpret_cast<void *>(Tcl_GetTensorFromObj));
  EXPECT_EQ(table[3], reinterpret_cast<void *>(ZynTcl_newStreamChannel));
  EXPECT_EQ(ZynTcl_getInterp(interp), interp);
}

TEST_F(WithInterp, TheValueTypeIsRegisteredOnce) {
  const Tcl_ObjType *type = zyntcl::detail::tensorType();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(Tcl_GetObjType("ZynTensor"), type);
  Tcl_Interp *second = Tcl_CreateInterp();
  // Runs the package's init a second time in the same process; a second registration would show up
  // as a different pointer below.
  ASSERT_EQ(ZynTcl_interpInit(second), TCL_OK);
  EXPECT_EQ(zyntcl::detail::tensorType(), type);
  Tcl_DeleteInterp(second);
}

TEST_F(WithInterp, TensorsFromValuesOfEveryTypeCode) {
  Tcl_Obj *list = text("{1 2} {3 -4}");
  struct Case {
    int32_t code;
    bool readable;
  };
  // Code -9 is absent because a boolean cannot hold -4; it has its own check after the loop.
  const Case cases[] = {{0, true},    {-1, true},   {-2, true},   {-3, true},   {-4, true},
                        {-5, true},   {-6, true},   {-7, true},   {-8, true},   {-10, true},
                        {-11, true},  {-12, false}, {-13, false}, {-14, false}, {-15, false},
                        {-16, false}, {-17, false}, {-18, false}, {4, false},   {-19, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    TensorPtr t(Tcl_GetTensorFromObj(interp, list, c.code));
    if (!c.readable) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    // Code 0 leaves the choice to the parser, which settles on type -1, read below as float.
    EXPECT_EQ(ZynTensor_getType(t.get()), c.code ? c.code : -1);
    EXPECT_EQ(ZynTensor_getRank(t.get()), 2);
    // Two indices, row 1 and column 1, pick the -4: a negative number in the last place shows both
    // the layout and the sign handling.
    const void *last = ZynTensor_getPointer(t.get(), 2, 1, 1);
    double value = 0;
    // A readable type whose elements are not 2, 4 or 8 bytes leaves value at 0 and fails the
    // comparison.
    switch (ZynTensor_getElementSize(t.get())) {
      case 2:
        value = c.code == -6 ? (double)*static_cast<const uint16_t *>(last)
                             : (double)*static_cast<const int16_t *>(last);
        break;
      case 4:
        value = c.code == 0 || c.code == -1 ? (double)*static_cast<const float *>(last)
                                            : (double)*static_cast<const int32_t *>(last);
        break;
      case 8:
        value = c.code == -2 ? *static_cast<const double *>(last)
                             : (double)*static_cast<const int64_t *>(last);
        break;
    }
    // Type -6 is read as unsigned 16-bit, where -4 wraps to 65536 - 4 = 65532.
    EXPECT_EQ(value, c.code == -6 ? 65532.0 : -4.0);
  }
  // Booleans read as 0 or 1.
  Tcl_Obj *flags = text("yes 0 on false");
  TensorPtr b(Tcl_GetTensorFromObj(interp, flags, -9));
  ASSERT_TRUE(b);
  // With no indices the pointer is the start of the data; each boolean takes one byte.
  EXPECT_EQ(std::memcmp(ZynTensor_getPointer(b.get(), 0), "\1\0\1\0", 4), 0);
  // A value holding a tensor gives that tensor, whatever the type asked for, and stays as it is.
  Tcl_Obj *value = Tcl_NewTensorObj(b.get());
  Tcl_IncrRefCount(value);
  TensorPtr same(Tcl_GetTensorFromObj(interp, value, -2));
  EXPECT_EQ(same.get(), b.get());
  // The three references belong to b, to the Tcl value and to same.
  EXPECT_EQ(ZynObject_refCount(b.get()), 3);
  // Parsing does not turn the list value into a tensor value.
  TensorPtr parsed(ZynTcl_getFloatTensorFromObj(interp, list));
  EXPECT_NE(list->typePtr, zyntcl::detail::tensorType());
  Tcl_DecrRefCount(value);
  Tcl_DecrRefCount(flags);
  Tcl_DecrRefCount(list);
}

TEST_F(WithInterp, StringFormsOfTypesListsCannotCarryBack) {
  struct Case {
    int32_t type;
    const void *bytes;
    const char *want;
  };
  // One byte of all ones serves two cases: -1 as signed, 255 as unsigned.
  const int8_t minusOne = -1;
  const uint64_t huge = UINT64_MAX;
  const uint32_t u32 = 4000000000u;
  const int16_t i16 = -300;
  // Type 3 has three-byte elements, printed as two hex digits a byte. The copies below take one
  // element's size, so just 01 ab 00 is used, for both elements.
  const char generic[6] = {'\x01', '\xab', 0, '\x10', '\x20', '\x30'};
  const Case cases[] = {{ZYN_TENSOR_INT8, &minusOne, "-1 -1"},
                        {ZYN_TENSOR_UINT8, &minusOne, "255 255"},
                        {ZYN_TENSOR_UINT64, &huge, "18446744073709551615 18446744073709551615"},
                        {ZYN_TENSOR_UINT32, &u32, "4000000000 4000000000"},
                        {ZYN_TENSOR_INT16, &i16, "-300 -300"},
                        {3, generic, "01ab00 01ab00"}};
  for (const Case &c : cases) {
    // One dimension of size 2; both elements get the same bytes.
    TensorPtr t(ZynTensor_create(c.type, 0, 1, 2));
    ASSERT_TRUE(t);
    const int32_t e = ZynTensor_getElementSize(t.get());
    std::memcpy(ZynTensor_getPointer(t.get(), 1, 0), c.bytes, (size_t)e);
    std::memcpy(ZynTensor_getPointer(t.get(), 1, 1), c.bytes, (size_t)e);
    Tcl_Obj *v = Tcl_NewTensorObj(t.get());
    Tcl_IncrRefCount(v);
    EXPECT_STREQ(Tcl_GetString(v), c.want) << c.type;
    Tcl_DecrRefCount(v);
  }
  // Setting an unshared value replaces its text.
  Tcl_Obj *v = Tcl_NewStringObj("old", -1);
  // Rank 0 makes a scalar, so its text is a single number.
  TensorPtr t(ZynTensor_create(-1, 0, 0));
  *static_cast<float *>(ZynTensor_getPointer(t.get(), 0)) = 2.5f;
  Tcl_SetTensorObj(v, t.get());
  EXPECT_STREQ(Tcl_GetString(v), "2.5");
  // Set again to the tensor it holds alone: the tensor survives the old representation's end.
  ZynTensor *held = t.release();
  // Leaves the value's own reference as the only one, so held stays valid just as long as v keeps
  // it.
  ZynTensor_release(held);
  Tcl_SetTensorObj(v, held);
  EXPECT_STREQ(Tcl_GetString(v), "2.5");
  // No reference to v was ever taken, so there is none to drop; this call frees a value in that
  // state.
  Tcl_BounceRefCount(v);
}

TEST_F(WithInterp, HandlesAreReachedFromNativeCode) {
  // A failed script gives a text starting with "error: ", which the handle lookups below then
  // reject.
  const std::string tensor = eval("::zyn::tensor load {1 2 3}");
  const std::string digest = eval("::zyn::digest create md5");
  TensorPtr t(ZynTcl_getTensorFromHandle(interp, tensor.c_str()));
  ASSERT_TRUE(t);
  EXPECT_EQ(ZynTensor_getDim(t.get(), 0), 3);
  ZynDigest *d = ZynTcl_getDigestFromHandle(interp, digest.c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZynDigest_getSize(d), 16);
  // The lookup returned a reference of its own, separate from the one behind the handle.
  ZynDigest_release(d);
  EXPECT_EQ(ZynTcl_getTensorFromHandle(interp, "tensor999"), nullptr);
  EXPECT_EQ(ZynTcl_getDigestFromHandle(interp, "nosuch"), nullptr);
}
