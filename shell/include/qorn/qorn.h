/* The Tcl package "qorn" 2.0: the shell's identity and settings behind ::qorn::qorn, and the
   process-wide VFS root under which every archive of the shell is mounted. */
#ifndef QORN_QORN_H
#define QORN_QORN_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the package in interp and registers the static package "qorn" 2.0; 0, or 1 without
   the Tcl 9.0 stub table. */
int Qorn_packageInit(Tcl_Interp *interp);
/* The package's init and safe init. */
int Qorn_interpInit(Tcl_Interp *interp);
/* Chooses the VFS root once per process: 0, or 1 with the reason in the interpreter's result. */
int Qorn_globalInit(Tcl_Interp *interp);
/* The VFS root (borrowed: a value of the calling thread, valid until the root changes), or null
 * before the global init (logged). */
Tcl_Obj *Qorn_getVfsRoot(void);
/* Replaces the VFS root (the new one retained, the old one released). */
void Qorn_setVfsRoot(Tcl_Obj *path);
/* A new path value <VFS root>/core/qorn2.0.1[/file] with no reference held. */
Tcl_Obj *Qorn_libraryPath(const char *file);

#ifdef __cplusplus
}
#endif

#endif
