// Helpers shared by the sources of the vision package.
#pragma once

#include <tcl.h>

namespace lumoravision::detail {

inline constexpr const char *kRecord = "zynmind::tcl";

// Resets the result and sets the message: TCL_ERROR.
int fail(Tcl_Interp *interp, const char *message);
int failObj(Tcl_Interp *interp, Tcl_Obj *message);
template <typename... Args>
int failf(Tcl_Interp *interp, const char *format, Args... args) {
  return failObj(interp, Tcl_ObjPrintf(format, args...));
}

}  // namespace lumoravision::detail
