/* The peer of the start-up benchmark: a plain Tcl 9 shell statically linked from the same Tcl
   archive as qorn, reading its script library from disk. */
#include <tcl.h>

static int appInit(Tcl_Interp *interp) { return Tcl_Init(interp); }

int main(int argc, char **argv) {
  Tcl_Main(argc, argv, appInit);
  return 0;
}
