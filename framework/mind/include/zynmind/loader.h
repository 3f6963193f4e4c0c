/* The process-wide database of model loaders: each loader may probe a stream by its first bytes
   and read it into a network; loading tries them in registration order. "riff" (CNWB) is always
   there; "json" and "tflite" are added by their registration calls. */
#ifndef ZYNMIND_LOADER_H
#define ZYNMIND_LOADER_H

#include "zynmind/network.h"

ZYN_BEGIN_DECLS

typedef struct ZynCNNLoader ZynCNNLoader;
typedef struct ZynCNNLoaderDB ZynCNNLoaderDB;

/* Non-zero when the loader takes the stream; the stream is left as it was. */
typedef int (*ZynCNNProbeFn)(ZynCNN *network, ZynStream *stream, const char *path,
                             const char *mode);
/* 0 on success. */
typedef int (*ZynCNNStreamLoaderFn)(ZynCNN *network, ZynStream *stream, const char *mode);
typedef int (*ZynCNNPathLoaderFn)(ZynCNN *network, const char *path, const char *mode);
typedef int (*ZynCNNPartLoaderFn)(ZynCNN *network, ZynStream *stream, const char *path,
                                  const char *part);

ZYN_CLASS_DECLARE(ZynCNNLoader)
ZYN_CLASS_DECLARE(ZynCNNLoaderDB)

/* The process-wide database (made on first use with "riff"). Borrowed. */
ZynCNNLoaderDB *ZynCNNLoaderDB_get(void);
/* A new loader with empty slots under the name (replacing one of that name), borrowed: the
   database holds it. Null for a null or empty name. */
ZynCNNLoader *ZynCNNLoader_register(const char *name);
/* Borrowed; null when absent. */
ZynCNNLoader *ZynCNNLoader_find(const char *name);
int ZynCNNLoader_setProbe(ZynCNNLoader *loader, ZynCNNProbeFn fn);
int ZynCNNLoader_setStreamLoader(ZynCNNLoader *loader, ZynCNNStreamLoaderFn fn);
int ZynCNNLoader_setPathLoader(ZynCNNLoader *loader, ZynCNNPathLoaderFn fn);
int ZynCNNLoader_setPartLoader(ZynCNNLoader *loader, ZynCNNPartLoaderFn fn);

/* The loader "json", which recognises JSON arrays, prints the document on standard output and
   never builds a network; 0. */
int ZynCNNLoader_registerJson(void);
/* The layer class and the loader "tflite"; 0. */
int ZynCNNLoader_registerTflite(void);

/* Tries every loader in order; 0 or -1. */
int ZynCNNLoaderDB_load(ZynCNN *network, ZynStream *stream, const char *path, const char *mode);
int ZynCNN_loadStream(ZynCNN *network, ZynStream *stream, const char *mode);
/* Opens the path read-only and loads it with the path known; 0 or -1. */
int ZynCNN_loadFile(ZynCNN *network, const char *path, const char *mode);
/* The part "mean" through the "protobuf" loader's part loader; -1 without one. */
int ZynCNN_loadMean(ZynCNN *network, ZynStream *stream);
int ZynCNN_loadMeanFile(ZynCNN *network, const char *path);

ZYN_END_DECLS

#endif
