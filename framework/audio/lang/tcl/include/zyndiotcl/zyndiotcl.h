/* The zyndio Tcl package: the command "zyndio" over the audio layer's streams and WAV player. */
#ifndef ZYNDIOTCL_ZYNDIOTCL_H
#define ZYNDIOTCL_ZYNDIOTCL_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Init and safe init of the static package zyndio 0.2: the interpreter's record (association
   "zyndio"), the command, and the package provided. */
int ZynDio_init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif
