/* The zyngpu Tcl package: "zyngpu create" makes a GPU application handle, invoking the handle
   opens it with a 640x480 window holding one GL view, and Tcl's event loop runs its passes;
   "zyngpu delete" (or deleting the handle's command or the interpreter) ends it. Other packages
   reach a handle's application through the package's function table. */
#ifndef ZYNGPUTCL_ZYNGPUTCL_H
#define ZYNGPUTCL_ZYNGPUTCL_H

#include <tcl.h>

#include "qorn/utils.h"
#include "zyngpu/app.h"

ZYN_BEGIN_DECLS

/* Init and safe init of the static package "zyngpu" 0.2: TCL_OK or TCL_ERROR. */
int ZynGpuTcl_interpInit(Tcl_Interp *interp);
/* The process-wide init: 0, or 1 (with the message in the interpreter when given) once the
   package was finalised. */
int ZynGpuTcl_globalInit(Tcl_Interp *interp);
/* The Tcl exit handler of the package. */
void ZynGpuTcl_globalFini(void *clientData);
/* The package's process-wide lock: made once (by ZynThread_once), destroyed by the exit list. */
void ZynGpuTcl_initGlobalLock(void);
void ZynGpuTcl_destroyGlobalLock(void *data);

/* The application of the interpreter's handle of that name with one new reference, or null. */
ZynGPUApplication *ZynGPUTcl_getApplication(Tcl_Interp *interp, const char *name);

/* The package's function table. */
typedef struct ZynGPUTclApi {
  int32_t version; /* 1 */
  ZynGPUApplication *(*getApplication)(Tcl_Interp *interp, const char *name);
} ZynGPUTclApi;
/* Fills a ZynGPUTclApi: 0, or -1 for a null table. */
int ZynGPUTcl_fillApi(void *table);

ZYN_END_DECLS

#endif
