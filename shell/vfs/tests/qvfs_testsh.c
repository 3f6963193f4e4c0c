/* A plain Tcl shell that hosts the qvfs and qorn::crypto packages, so their tcltest files run
 * without the full qorn executable. */
#include <tcl.h>

#include "qvfs/qvfs.h"

/* Scripts never mount with a password (only the start-up code does); the tests reach that path
 * through this command of the host shell: qvfstest::mountEncrypted file mountpoint password. */
static int mountEncrypted(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  (void)cd;
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "file mountpoint password");
    return TCL_ERROR;
  }
  Tcl_Size length = 0;
  unsigned char *password = Tcl_GetBytesFromObj(interp, objv[3], &length);
  if (!password) return TCL_ERROR;
  Tcl_ResetResult(interp);
  QvfsArchive *a = Qvfs_mountFile(interp, objv[1], objv[2], password, (int)length, 1);
  return a ? TCL_OK : TCL_ERROR;
}

static int appInit(Tcl_Interp *interp) {
  if (Tcl_Init(interp) != TCL_OK) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "qvfstest::mountEncrypted", mountEncrypted, NULL, NULL);
  Tcl_StaticLibrary(NULL, "qvfs", Qvfs_packageInit, NULL);
  Tcl_StaticLibrary(NULL, "qorn::crypto", QornCrypto_packageInit, QornCrypto_packageInit);
  /* Debian's tm.tcl points at /usr; the modules (tcltest) live beside the library in use. */
  return Tcl_Eval(interp,
                  "foreach p [::tcl::tm::path list] { ::tcl::tm::path remove $p }\n"
                  "::tcl::tm::path add [file join $::tcl_library tcl9]\n"
                  "package ifneeded qvfs 2.2 [list load {} qvfs]\n"
                  "package ifneeded qorn::crypto 2.2 [list load {} qorn::crypto]\n");
}

int main(int argc, char **argv) {
  Tcl_Main(argc, argv, appInit);
  return 0;
}
