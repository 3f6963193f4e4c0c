/* The zynwasm Tcl package: scripts load WebAssembly modules, instantiate them with the WASI host
   functions and run them; handles "zynwasm::module", "zynwasm::instance" and "zynwasm::runtime"
   with their object commands. */
#ifndef ZYNWASMTCL_ZYNWASMTCL_H
#define ZYNWASMTCL_ZYNWASMTCL_H

#include <tcl.h>

#include "zynwasm/zynwasm.h"

ZYN_BEGIN_DECLS

/* What other packages get through the package record's API procedure. */
typedef struct ZynWasmTclApi {
  int version; /* 1 */
  /* A new reference to the module of a "zynwasm::module" handle, or null. */
  ZynWasm *(*getModule)(Tcl_Interp *interp, const char *name);
} ZynWasmTclApi;

/* Init and safe init of the static package "zynwasm" 0.1. */
int ZynWasmTcl_interpInit(Tcl_Interp *interp);
/* Fills the table: 0, or -1 for null. */
int ZynWasmTcl_getApi(void *table);
ZynWasm *ZynWasmTcl_getModule(Tcl_Interp *interp, const char *name);
/* Handles with their object commands for an instance or an execution environment (the handle
   keeps the caller's reference); the handle name, or null. */
const char *ZynWasmTcl_registerInstance(Tcl_Interp *interp, const char *name,
                                        ZynWasmInstance *instance);
const char *ZynWasmTcl_registerRuntime(Tcl_Interp *interp, const char *name, ZynWasmExec *exec);

ZYN_END_DECLS

#endif
