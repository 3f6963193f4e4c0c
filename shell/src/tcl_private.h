// Entry points of Tcl's own main loop that Tcl does not declare publicly; the shell's main loop is
// a variant of Tcl's and needs them. They are present in the static Tcl archive.
#pragma once

#include <tcl.h>

extern "C" {
void TclpSetInitialEncodings(void);
void TclpFindExecutable(const char *argv0);
Tcl_MainLoopProc *TclGetMainLoop(void);
int TclObjCommandComplete(Tcl_Obj *cmdPtr);
int TclFullFinalizationRequested(void);
}
