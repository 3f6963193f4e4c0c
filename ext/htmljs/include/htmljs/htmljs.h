/* Htmljs: the Tcl side of the JavaScript binding used by the HTML widget's scripts (script
   interpreters bound to a Tcl command as their global object, Tcl objects, value specs, event
   dispatch) and its JavaScript pretty-printer. */
#ifndef HTMLJS_HTMLJS_H
#define HTMLJS_HTMLJS_H

#include <tcl.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Init of the static package "Htmljs" 0.3 (no safe init); TCL_OK or TCL_ERROR. */
int Htmljs_packageInit(Tcl_Interp *interp);

/* The pretty-printed form of text[0, length): a NUL-terminated ZynMem block the caller frees,
   its length in *outLength (may be null); null when memory fails. */
char *Htmljs_format(const char *text, uint64_t length, uint64_t *outLength);

ZYN_END_DECLS

#endif
