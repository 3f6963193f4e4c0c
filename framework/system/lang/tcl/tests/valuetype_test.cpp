// A "ZynTensor" type registered before the package loads is the one the package uses. Alone in
// its program: the package looks the type up once per process.
#include <gtest/gtest.h>
#include <tcl.h>

#include "zyntcl/zyntcl.h"
#include "zyntcl_internal.h"

TEST(ValueType, AnExistingTypeOfTheNameIsUsed) {
  static Tcl_ObjType foreign = {"ZynTensor", nullptr, nullptr, nullptr, nullptr, TCL_OBJTYPE_V0};
  Tcl_FindExecutable(nullptr);
  Tcl_RegisterObjType(&foreign);
  Tcl_Interp *interp = Tcl_CreateInterp();
  ASSERT_EQ(ZynTcl_interpInit(interp), TCL_OK);
  EXPECT_EQ(zyntcl::detail::tensorType(), &foreign);
  Tcl_DeleteInterp(interp);
}
