/* The opaque types of the JavaScript binding, declared once so that every family header can name
   the others. The engine's own types come from its public header. */
#ifndef ZYNJS_TYPES_H
#define ZYNJS_TYPES_H

#include <quickjs.h>

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynJSRuntime ZynJSRuntime;
typedef struct ZynJSContext ZynJSContext;
typedef struct ZynJSValue ZynJSValue;
typedef struct ZynJSClass ZynJSClass;
typedef struct ZynJSExtension ZynJSExtension;
typedef struct ZynJSEventHandler ZynJSEventHandler;
typedef struct ZynJSTimer ZynJSTimer;
typedef struct ZynJSWorker ZynJSWorker;
typedef struct ZynJSMessage ZynJSMessage;
typedef struct ZynJSMessagePort ZynJSMessagePort;
typedef struct ZynJSMessageChannel ZynJSMessageChannel;

ZYN_END_DECLS

#endif
