// Helpers shared by the sources of the vision package.
#pragma once

#include <tcl.h>

#include "qorn/utils.h"

namespace lumoravision::detail {

inline constexpr const char *kRecord = "zynmind::tcl";

}  // namespace lumoravision::detail

// The client data of the "lumora::vision" record and of ::lumora::vision: the interpreter's
// detector handles. The command owns it; the record only points at it.
struct LumoraVisionState {
  QornUtilsHandleType *detectors;
};

namespace lumoravision::detail {

// Creates ::lumora::vision over the record's detector handle type; its state, or null.
LumoraVisionState *createVisionCommand(Tcl_Interp *interp, QornUtilsPackage *package);

// Resets the result and sets the message: TCL_ERROR.
int fail(Tcl_Interp *interp, const char *message);
int failObj(Tcl_Interp *interp, Tcl_Obj *message);
template <typename... Args>
int failf(Tcl_Interp *interp, const char *format, Args... args) {
  return failObj(interp, Tcl_ObjPrintf(format, args...));
}

}  // namespace lumoravision::detail
