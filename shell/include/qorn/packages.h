/* The static package table: every extension linked into the executable is a static package
   (`load {} name`), and those with a version are declared with `package ifneeded`. */
#ifndef QORN_PACKAGES_H
#define QORN_PACKAGES_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers name with Tcl as a static library; a non-empty version also enters the table.
   1 for a null or empty name, else 0. The interpreter is not used. */
int QornApp_addStaticPackage(Tcl_Interp *interp, const char *name, const char *version,
                             Tcl_PackageInitProc *init, Tcl_PackageInitProc *safeInit);
/* The registration groups the application init calls, in this order; each returns 0. */
int QornApp_registerCorePackages(Tcl_Interp *interp);
int QornApp_registerTkPackages(Tcl_Interp *interp);
int QornApp_registerExtensionPackages(Tcl_Interp *interp);
/* `package ifneeded name version {load {} name}` for every versioned entry; 1 for a null or
   deleted interpreter, else 0. */
int QornApp_declareStaticPackages(Tcl_Interp *interp);
/* Declares one entry again; 1 when it is not in the table with a version. */
int QornApp_redeclarePackage(Tcl_Interp *interp, const char *name);
/* The Tcl result code of one declaration. */
int QornApp_buildIfneeded(Tcl_Interp *interp, const char *name, const char *version);

#ifdef __cplusplus
}
#endif

#endif
