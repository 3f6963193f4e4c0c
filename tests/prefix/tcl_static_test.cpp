// The dependency prefix's libtcl9.0.a links statically into a program and evaluates scripts.
#include <gtest/gtest.h>
#include <tcl.h>

#include <regex>
#include <string>

TEST(TclStatic, EvaluatesAndReportsPatchLevel90x) {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp *interp = Tcl_CreateInterp();
  ASSERT_NE(interp, nullptr);
  ASSERT_EQ(Tcl_Eval(interp, "info patchlevel"), TCL_OK);
  std::string level = Tcl_GetStringResult(interp);
  EXPECT_TRUE(std::regex_match(level, std::regex(R"(9\.0\.\d+)"))) << level;
  EXPECT_EQ(level, TCL_PATCH_LEVEL);

  ASSERT_EQ(Tcl_Eval(interp, "set s 0; foreach x {1 2 3} {incr s $x}; expr {$s * 2**70}"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "7083549724304467820544");
  // zlib is linked in statically as part of Tcl's own dependencies.
  ASSERT_EQ(Tcl_Eval(interp, "zlib crc32 hello"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "907060870");
  Tcl_DeleteInterp(interp);
}
