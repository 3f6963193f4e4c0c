// The imaging function table's client: one process-wide copy, filled by the imaging package's API
// procedure under one Tcl mutex and never changed once filled.
#include "lumora/stubs.h"

#include <cstring>

#include "qorn/utils.h"

namespace {

LumoraStubs gTable;
// -1 before the first look (the copy not yet cleared), 0 not fetched, 1 fetched.
int gState = -1;
Tcl_Mutex gMutex;

}  // namespace

extern "C" {

const LumoraStubs *LumoraStubs_get(Tcl_Interp *interp) {
  // Tcl's mutex is reached through its stub table, which an interpreter provides.
  if (!tclStubsPtr && (!interp || !Tcl_InitStubs(interp, "9.0", 0))) return nullptr;
  Tcl_MutexLock(&gMutex);
  const LumoraStubs *table = nullptr;
  if (gState == 1) {
    table = &gTable;
  } else {
    if (gState == -1) {
      memset(&gTable, 0, sizeof gTable);
      gState = 0;
    }
    QornUtilsPackage *package = interp ? QornUtils_findPackage(interp, "lumora") : nullptr;
    QornUtilsApiProc *fill = package ? QornUtilsPackage_getApiProc(package) : nullptr;
    if (fill && fill(&gTable) == 0) {
      gState = 1;
      table = &gTable;
    }
  }
  Tcl_MutexUnlock(&gMutex);
  return table;
}

int LumoraStubs_init(Tcl_Interp *interp) { return LumoraStubs_get(interp) ? 0 : 1; }

}  // extern "C"
