/* The per-interpreter record of the zyndio audio package and its clean-up: the record is the
   association "zyndio" of each interpreter that loaded the package; when the interpreter (or
   the association) goes, every audio output still open is closed and the record freed. */
#ifndef QORN_ZYNDIO_RECORD_H
#define QORN_ZYNDIO_RECORD_H

#include <tcl.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

typedef struct ZynDioOutput ZynDioOutput;

/* Made and filled by the package's init with the Tcl allocator; the table (also from the Tcl
   allocator, string keys) maps handle names to audio outputs. */
typedef struct ZynDioRecord {
  Tcl_Interp *interp;
  Tcl_HashTable *handles;
  int32_t count; /* handle numbers used */
} ZynDioRecord;

/* Closes one output (the audio package defines it); 0, no failure. */
int audio_close(ZynDioOutput *output);

/* The association's delete procedure: removes an exit handler ZynDio_exitProc of this record,
   closes every output of the table, deletes and frees the table, frees the record. */
void ZynDio_deleteProc(void *record, Tcl_Interp *interp);
/* The same clean-up as a Tcl exit handler: deletes the record's association, so the delete
   procedure runs once and a later deletion of the interpreter frees nothing twice. */
void ZynDio_exitProc(void *record);

ZYN_END_DECLS

#endif
