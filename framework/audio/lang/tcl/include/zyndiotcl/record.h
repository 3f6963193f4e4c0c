/* The per-interpreter record of the zyndio package and its clean-up: the record is the
   association "zyndio" of each interpreter that loaded the package; when the interpreter (or the
   association) goes, every stream still open is closed and the record freed. */
#ifndef ZYNDIOTCL_RECORD_H
#define ZYNDIOTCL_RECORD_H

#include <stdint.h>
#include <tcl.h>

#include "zyndio/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Made and filled by the package's init with the Tcl allocator; the table (also from the Tcl
   allocator, string keys) maps handle names to streams. */
typedef struct ZynDioRecord {
  Tcl_Interp *interp;
  Tcl_HashTable *handles;
  int32_t count; /* handle numbers used */
} ZynDioRecord;

/* The association's delete procedure: removes an exit handler ZynDio_exitProc of this record,
   closes every stream of the table, deletes and frees the table, frees the record. */
void ZynDio_deleteProc(void *record, Tcl_Interp *interp);
/* The same clean-up as a Tcl exit handler: deletes the record's association, so the delete
   procedure runs once and a later deletion of the interpreter frees nothing twice. */
void ZynDio_exitProc(void *record);

#ifdef __cplusplus
}
#endif

#endif
