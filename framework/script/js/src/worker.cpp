// Workers and message ports arrive with the next step; until then the extension is refused.
#include "zynjs_internal.h"

int ZynJSContext_addWorkerExtension(ZynJSContext *) { return -1; }
