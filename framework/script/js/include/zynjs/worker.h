/* Workers: a Worker object runs a module file in a runtime of its own on a pool thread; the two
   sides exchange serialised messages through the ports of a message channel. */
#ifndef ZYNJS_WORKER_H
#define ZYNJS_WORKER_H

#include "zynjs/types.h"

ZYN_BEGIN_DECLS

/* Defines the Worker class and global in the context; 0, or -1 without an engine context. */
int ZynJSContext_addWorkerExtension(ZynJSContext *ctx);

ZYN_END_DECLS

#endif
