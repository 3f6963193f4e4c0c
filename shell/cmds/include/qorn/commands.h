/* The shell's small command packages, registered as static packages without a version: "system"
   (::syscall::system: user and group ids, a byte-string hash) and "zlib" (the zlib command:
   checksums, one-shot and streamed compression in the zlib and raw deflate formats); and the
   window snapshot package "qorn::snapshot", which Tk's start-up initialises. */
#ifndef QORN_COMMANDS_H
#define QORN_COMMANDS_H

#include <tcl.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Init of "system" (no safe init): creates ::syscall::system; TCL_OK. */
int QornSyscall_packageInit(Tcl_Interp *interp);
/* The id of a user or group name, or -1 (null or empty name, lookup error, no such name). */
int64_t QornSyscall_userId(const char *name);
int64_t QornSyscall_groupId(const char *name);
/* A 32-bit hash of the bytes: kind 0 lookup2 (1996, initial value 0), 1 one-at-a-time, 2 the
   multiply-by-nine hash; any other kind gives 0. */
uint32_t QornSyscall_hash(int kind, const unsigned char *bytes, size_t length);

/* Init and safe init of "zlib": creates the command zlib (replacing one of that name) and
   provides "zlib" 1.2. */
int QornZlib_packageInit(Tcl_Interp *interp);

/* Init of "qorn::snapshot" (an interpreter in which Tk runs): creates ::qorn::snapshot, registers
   the photo format "window" and provides the package 0.1; TCL_ERROR when providing fails. */
int QornSnapshot_packageInit(Tcl_Interp *interp);

ZYN_END_DECLS

#endif
