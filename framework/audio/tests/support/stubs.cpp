// Built with USE_TCL_STUBS: the stub table of the audio layer's Tcl calls is set up here.
#include "audio_support.h"

int zyndiotest::initStubs(Tcl_Interp *interp) {
  return Tcl_InitStubs(interp, "9.0", 0) != nullptr ? 0 : -1;
}
