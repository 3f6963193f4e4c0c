/* The Tcl package "lumora::vision" 0.10: neural-network inference for scripts. Its commands
   ::lumora::cnn (networks: create, load models and labels, inspect) and ::lumora::cnnrt (runtimes:
   create, configure, move between interpreters, run and classify images of the lumora package)
   stand on the zynmind library; it needs the package lumora in the same interpreter and reaches
   its images through the imaging function table. */
#ifndef LUMORA_VISION_H
#define LUMORA_VISION_H

#include <tcl.h>

#include "qorn/utils.h"

ZYN_BEGIN_DECLS

/* Init and safe init of the static package: TCL_OK or TCL_ERROR. */
int LumoraVision_interpInit(Tcl_Interp *interp);
/* The process-wide init: 0, or 1 with the message in the interpreter. */
int LumoraVision_globalInit(Tcl_Interp *interp);
/* Run as a Tcl exit handler: later inits fail. */
void LumoraVision_globalFini(void);
/* The "lumora::vision" record's finalisation. */
void LumoraVision_interpFini(Tcl_Interp *interp, QornUtilsPackage *package);
/* The record "zynmind::tcl" with its handle types "cnn" and "cnnrt", and the commands
   ::lumora::cnn and ::lumora::cnnrt: 0, or 1 when the record cannot be had. */
int LumoraVision_createCnnCommands(Tcl_Interp *interp);

ZYN_END_DECLS

#endif
