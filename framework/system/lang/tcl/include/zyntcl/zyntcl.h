/* The zyn Tcl package: ::zyn::digest, ::zyn::tensor, the clocks, system information and local
   address, the "ZynTensor" value type, and the bridges between Tcl channels and system-layer
   streams that other packages reach through the package's function table. */
#ifndef ZYNTCL_ZYNTCL_H
#define ZYNTCL_ZYNTCL_H

#include <tcl.h>

#include "qorn/utils.h"
#include "zyndigest/digest.h"
#include "zynsal/stream.h"
#include "zyntensor/tensor.h"

ZYN_BEGIN_DECLS

/* ---- Life cycle ---- */

/* Init and safe init of the static package "zyn" 0.2: TCL_OK or TCL_ERROR. */
int ZynTcl_interpInit(Tcl_Interp *interp);
/* The "zyn" record's finalisation. */
void ZynTcl_interpFini(Tcl_Interp *interp, QornUtilsPackage *package);
/* The process-wide init: 0, or 1 (with the message in the interpreter when given) once the
   package was finalised. */
int ZynTcl_globalInit(Tcl_Interp *interp);
/* The Tcl exit handler of the package. */
void ZynTcl_globalFini(void *clientData);
/* The interpreter kept in the interpreter's "zyn" record, or null. */
Tcl_Interp *ZynTcl_getInterp(Tcl_Interp *interp);

/* The package's function table, in this order. */
typedef struct ZynTclApi {
  ZynTensor *(*getTensorFromObj)(Tcl_Interp *interp, Tcl_Obj *value, int32_t type);
  Tcl_Obj *(*newTensorObj)(ZynTensor *tensor);
  ZynStream *(*newChannelStream)(Tcl_Channel channel, int write);
  Tcl_Channel (*newStreamChannel)(Tcl_Interp *interp, ZynStream *stream);
} ZynTclApi;
/* Fills a ZynTclApi: 0, or -1 for a null table. */
int ZynTcl_fillApi(void *table);

/* ---- The "ZynTensor" value type ---- */

/* A new value holding its own reference to the tensor. */
Tcl_Obj *Tcl_NewTensorObj(ZynTensor *tensor);
/* Makes an unshared value hold the tensor (panics for a shared value). */
void Tcl_SetTensorObj(Tcl_Obj *value, ZynTensor *tensor);
/* A new reference to the tensor the value holds, else one parsed from its list form with the
   element type (0: float); null with the interpreter's result set. The value is not converted. */
ZynTensor *Tcl_GetTensorFromObj(Tcl_Interp *interp, Tcl_Obj *value, int32_t type);
ZynTensor *ZynTcl_getFloatTensorFromObj(Tcl_Interp *interp, Tcl_Obj *value);
/* A new reference to the object of a "tensor" / "digest" handle of the interpreter, or null. */
ZynTensor *ZynTcl_getTensorFromHandle(Tcl_Interp *interp, const char *name);
ZynDigest *ZynTcl_getDigestFromHandle(Tcl_Interp *interp, const char *name);

/* ---- Channel and stream bridges ---- */

/* A stream "tclchannel" reading (write 0) or writing the channel, which it keeps registered
   while it lives; with the stream's owns-handle flag set, releasing the stream closes the
   channel. Null for a null channel or no memory. */
ZynStream *ZynTcl_newChannelStream(Tcl_Channel channel, int write);
/* A channel "zynstream<n>" over the stream (one reference held), unregistered; null for a
   stream that is neither readable nor writable. The interpreter is not used. */
Tcl_Channel ZynTcl_newStreamChannel(Tcl_Interp *interp, ZynStream *stream);

ZYN_END_DECLS

#endif
