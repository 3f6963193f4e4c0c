/* The peer of the Tk start-up benchmark: a Tcl 9 shell with Tk as a static package, linked from
   the same Tcl and Tk archives and the same binder as qorn, reading both script libraries from
   disk (TCL_LIBRARY, TK_LIBRARY). */
#include <tcl.h>
#include <tk.h>

static int appInit(Tcl_Interp *interp) {
  if (Tcl_Init(interp) != TCL_OK) return TCL_ERROR;
  Tcl_StaticLibrary(NULL, "Tk", Tk_Init, Tk_SafeInit);
  return Tcl_EvalEx(interp,
                    "package ifneeded Tk " TK_PATCH_LEVEL
                    " {load {} Tk}\n"
                    "package ifneeded tk " TK_PATCH_LEVEL " {load {} Tk}\n",
                    -1, TCL_EVAL_GLOBAL);
}

int main(int argc, char **argv) {
  Tcl_Main(argc, argv, appInit);
  return 0;
}
