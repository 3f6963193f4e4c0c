// Clean-up of the zyndio package's per-interpreter record: every stream still open is closed.
#include "zyndiotcl/record.h"

namespace {
const char *const kAssocName = "zyndio";
}

extern "C" {

void ZynDio_deleteProc(void *record, Tcl_Interp *) {
  auto *r = static_cast<ZynDioRecord *>(record);
  if (r == nullptr) return;
  Tcl_DeleteExitHandler(ZynDio_exitProc, record);
  if (r->handles != nullptr) {
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(r->handles, &search); e != nullptr;
         e = Tcl_NextHashEntry(&search)) {
      ZynDioStream_close(static_cast<ZynDioStream *>(Tcl_GetHashValue(e)));
    }
    Tcl_DeleteHashTable(r->handles);
    Tcl_Free(r->handles);
  }
  Tcl_Free(r);
}

void ZynDio_exitProc(void *record) {
  auto *r = static_cast<ZynDioRecord *>(record);
  if (r == nullptr) return;
  Tcl_Interp *interp = r->interp;
  if (interp == nullptr) {
    ZynDio_deleteProc(record, nullptr);
    return;
  }
  Tcl_Preserve(interp);
  Tcl_InterpDeleteProc *proc = nullptr;
  // Deleting the association runs the delete procedure once; a record that is not (or no
  // longer) the association is cleaned up directly.
  if (Tcl_GetAssocData(interp, kAssocName, &proc) == record && proc == ZynDio_deleteProc) {
    Tcl_DeleteAssocData(interp, kAssocName);
  } else {
    ZynDio_deleteProc(record, interp);
  }
  Tcl_Release(interp);
}

}  // extern "C"
