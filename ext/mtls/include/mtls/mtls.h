/* mtls: TLS on Tcl channels over mbedTLS. The package's entry, registered by the shell as the
   static package "mtls" (also for safe interpreters). */
#ifndef MTLS_MTLS_H
#define MTLS_MTLS_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Init and safe init of the package: the ::mtls:: commands, their ::tls:: aliases when ::tls
   did not exist yet, ::mtls::pkgconfig and `package provide mtls 1.1.0`. TCL_OK or TCL_ERROR
   with the reason in the result. */
int Mtls_packageInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif
