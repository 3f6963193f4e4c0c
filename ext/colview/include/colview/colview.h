/* colview: the column-view database, an in-memory relational engine whose views and columns
   travel through Tcl as values of the types "view" and "column"; its Tcl package "colview" 4 and
   the native accessors of those values. Everything belongs to the thread that made it. */
#ifndef COLVIEW_COLVIEW_H
#define COLVIEW_COLVIEW_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A view or column of the engine (reference counted by the engine, opaque). */
typedef struct ColviewSequence ColviewSequence;

/* Package entry points: the "colview" command with the full operator table, or without "open"
   and "save" in a safe interpreter; TCL_OK or TCL_ERROR with Tcl's message. */
int Colview_Init(Tcl_Interp *interp);
int Colview_SafeInit(Tcl_Interp *interp);

/* The view of a Tcl value, converted when needed: a reference owned by the caller (drop it with
   ColviewSequence_release), or null with the conversion's message in interp. */
ColviewSequence *ColviewObj_getView(Tcl_Interp *interp, Tcl_Obj *obj);
/* The column of a Tcl value (a list becomes a column of its elements) and its column number; a
   reference owned by the caller, or null with Tcl's message. */
ColviewSequence *ColviewObj_getColumn(Tcl_Interp *interp, Tcl_Obj *obj, int *columnNumber);
/* A new column value (no string form until asked) holding its own reference to seq. */
Tcl_Obj *ColviewObj_newColumn(ColviewSequence *seq, int columnNumber);
/* The value as a column of the kind of a type letter ("I", "L", "F", "D", "S", "B", "V"): a
   reference owned by the caller, or null when an item does not convert. */
ColviewSequence *ColviewObj_coerce(Tcl_Interp *interp, Tcl_Obj *value, const char *typeLetter);
/* Drops a reference; null does nothing. */
void ColviewSequence_release(ColviewSequence *seq);

#ifdef __cplusplus
}
#endif

#endif
