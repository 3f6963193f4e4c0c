// What the sources of the zyn package share, and what its tests reach beyond the public header.
#pragma once

#include <tcl.h>

#include "zyntcl/zyntcl.h"

namespace zyntcl::detail {

// Command registrations, each with its package record and handle type.
int registerDigestCommand(Tcl_Interp *interp);
int registerTensorCommand(Tcl_Interp *interp);

// The value type in use: the one registered under "ZynTensor", found or registered once.
const Tcl_ObjType *tensorType();

// The channel type of the stream channels.
const Tcl_ChannelType *streamChannelType();

// Makes Tcl create the channel counter's mutex now. Tcl creates its mutexes on first use and
// publishes them without a barrier; done in the global init, under the package lock that every
// interpreter's init passes, every later user sees the finished mutex.
void primeChannelCounter();

// Bytes of a value, or null (with Tcl's message in the interpreter when one is given) for a value
// that is not a byte string.
const unsigned char *bytesOf(Tcl_Interp *interp, Tcl_Obj *value, Tcl_Size *length);

}  // namespace zyntcl::detail
