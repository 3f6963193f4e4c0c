/* zynscript: the Tcl package through which scripts evaluate JavaScript, call its functions and
   step its contexts: named context handles, and one default context per interpreter that Tcl's
   event loop steps. */
#ifndef ZYNSCRIPT_ZYNSCRIPT_H
#define ZYNSCRIPT_ZYNSCRIPT_H

#include <tcl.h>

#include "qorn/utils.h"
#include "zynjs/zynjs.h"

ZYN_BEGIN_DECLS

/* The table the package record's API procedure fills for other packages. */
typedef struct ZynScriptTclApi {
  int version; /* 1 */
  ZynJSContext *(*getContext)(Tcl_Interp *interp, const char *name);
} ZynScriptTclApi;

/* Init (and safe init) of the static package "zynscript" 0.3; TCL_OK or TCL_ERROR. */
int ZynScriptTcl_interpInit(Tcl_Interp *interp);
/* The package record's finalisation: the default context and runtime of the interpreter go. */
void ZynScriptTcl_interpFini(Tcl_Interp *interp, QornUtilsPackage *package);
/* The process-wide init (0, or -1 once the process-wide fini has run) and fini (an exit
   handler). */
int ZynScriptTcl_globalInit(void);
void ZynScriptTcl_globalFini(void *unused);
/* A new reference to the context of a "zynscript::context" handle of the interpreter, or null. */
ZynJSContext *ZynScriptTcl_getContext(Tcl_Interp *interp, const char *name);
/* Fills a ZynScriptTclApi; 0, or -1 for a null table. */
int ZynScriptTcl_getApi(void *table);

ZYN_END_DECLS

#endif
