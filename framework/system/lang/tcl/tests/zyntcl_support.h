// Shared by the zyn package's tests: an interpreter with the package loaded, and script results.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "zyntcl/zyntcl.h"

namespace zyntcl::test {

class WithInterp : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    ASSERT_EQ(ZynTcl_interpInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
  }
  void TearDown() override { Tcl_DeleteInterp(interp); }
  // The result of a script; "error: <message>" when it failed.
  std::string eval(const std::string &script) {
    int code = Tcl_Eval(interp, script.c_str());
    std::string result = Tcl_GetStringResult(interp);
    return code == TCL_OK ? result : "error: " + result;
  }
  Tcl_Interp *interp = nullptr;
};

}  // namespace zyntcl::test
