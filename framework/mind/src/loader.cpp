// The loader database: named loaders tried in registration order, each with an optional probe
// over the stream's first bytes; the CNWB loader "riff" is always first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "zynmind_internal.h"
#include "zynsal/log.h"

using namespace zynmind::detail;

// Hooks of one format, all optional: without a probe the loader is tried on any stream that
// reaches it, and ZynCNNLoaderDB_load passes over a null stream or path loader. The part loader is
// called by the two mean functions, not by a full load.
struct ZynCNNLoader {
  ZynCNNProbeFn probe;
  ZynCNNStreamLoaderFn streamLoader;
  ZynCNNPathLoaderFn pathLoader;
  ZynCNNPartLoaderFn partLoader;
  void *reserved[2];
};

struct ZynCNNLoaderDB {
  ZynHashmap *loaders;  // name -> ZynCNNLoader, insertion order
};

namespace {

constexpr const char *kTag = "zynmind::loader";

void *loaderInit(void *object, int32_t) {
  *static_cast<ZynCNNLoader *>(object) = ZynCNNLoader{};
  return object;
}

void *databaseInit(void *object, int32_t) {
  auto *db = static_cast<ZynCNNLoaderDB *>(object);
  db->loaders = ZynHashmap_new();
  // With the value class set, the map holds its own reference to a loader, so buildDatabase and
  // ZynCNNLoader_register can release theirs after a successful set.
  if (!db->loaders || ZynHashmap_setOrdered(db->loaders) != 0 ||
      ZynHashmap_setValueClass(db->loaders, ZynCNNLoader_class()) != 0) {
    ZynHashmap_release(db->loaders);
    return nullptr;
  }
  return db;
}

void databaseDestroy(void *object) {
  auto *db = static_cast<ZynCNNLoaderDB *>(object);
  ZynHashmap_release(db->loaders);
  db->loaders = nullptr;
}

ZynCNNLoaderDB *gDatabase = nullptr;
ZynOnce gDatabaseOnce = ZYN_ONCE_INIT;
// Registrations may come from any interpreter's package set-up while other threads load.
std::mutex gDatabaseLock;

// Like the layer registry, the database stays to the end of the process: loads on detached
// threads may still walk it while the exit list runs.
void buildDatabase() {
  auto *db = static_cast<ZynCNNLoaderDB *>(ZynCNNLoaderDB_alloc());
  auto *riff = static_cast<ZynCNNLoader *>(ZynCNNLoader_alloc());
  // Set straight into the map, because ZynCNNLoader_register calls ZynCNNLoaderDB_get, which would
  // re-enter gDatabaseOnce while it is still running this function.
  if (!db || !riff || !ZynHashmap_set(db->loaders, "riff", riff)) {
    ZynCNNLoader_release(riff);
    ZynCNNLoaderDB_release(db);
    return;
  }
  ZynCNNLoader_setProbe(riff, ZynCNNLoader_probeRiff);
  ZynCNNLoader_setStreamLoader(riff, ZynCNN_loadRiff);
  ZynCNNLoader_release(riff);
  // Published last, so other threads find "riff" with its hooks in place. After a failed build the
  // pointer stays null, and lookups, registrations and loads fail.
  gDatabase = db;
}

// The loaders in order, each with a reference for the caller.
std::vector<ZynCNNLoader *> snapshot() {
  std::vector<ZynCNNLoader *> loaders;
  ZynCNNLoaderDB *db = ZynCNNLoaderDB_get();
  if (!db) return loaders;
  // Held for the walk but not while hooks run: std::mutex is not recursive, so a hook that called
  // ZynCNNLoader_find or ZynCNNLoader_register under it would deadlock.
  std::lock_guard<std::mutex> hold(gDatabaseLock);
  for (ZynHashmapEntry *e = ZynHashmap_first(db->loaders); e; e = ZynHashmap_next(db->loaders, e)) {
    auto *loader = static_cast<ZynCNNLoader *>(ZynHashmapEntry_getObject(e));
    if (!loader) continue;
    try {
      loaders.push_back(loader);
    } catch (...) {
      // The vector could not grow, so this reference has no owner left. The walk goes on without
      // that loader.
      ZynCNNLoader_release(loader);
    }
  }
  return loaders;
}

}  // namespace

namespace zynmind::detail {

// Reads up to n bytes and pushes them all back, so the next reader starts at the same place. With
// n = 4 and reads of 3 and 1 bytes, 4 bytes are unread in one call. A stream that ends after 2
// bytes gives 2, so a probe must check the count.
int64_t peekBytes(ZynStream *stream, uint8_t *buffer, int64_t n) {
  int64_t got = 0;
  while (stream && got < n) {
    int piece = ZynStream_read(stream, buffer + got, n - got);
    if (piece <= 0) break;
    got += piece;
  }
  if (got > 0) ZynStream_unread(stream, buffer, got);
  return got;
}

}  // namespace zynmind::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynCNNLoader, "ZynCNNLoader", sizeof(ZynCNNLoader), loaderInit, nullptr, nullptr)
ZYN_CLASS_DEFINE(ZynCNNLoaderDB, "ZynCNNLoaderDB", sizeof(ZynCNNLoaderDB), databaseInit,
                 databaseDestroy, nullptr)

ZynCNNLoaderDB *ZynCNNLoaderDB_get(void) {
  ZynThread_once(&gDatabaseOnce, buildDatabase);
  return gDatabase;
}

// The result is borrowed from the database and has no hooks yet; until the setters are called, a
// load passes over it.
ZynCNNLoader *ZynCNNLoader_register(const char *name) {
  if (!name || !*name) return nullptr;
  ZynCNNLoaderDB *db = ZynCNNLoaderDB_get();
  if (!db) return nullptr;
  auto *loader = static_cast<ZynCNNLoader *>(ZynCNNLoader_alloc());
  if (!loader) return nullptr;
  std::lock_guard<std::mutex> hold(gDatabaseLock);
  ZynHashmapEntry *e = ZynHashmap_set(db->loaders, name, loader);
  // Drops the creation reference. If the set failed, this was the last one, hence the null result
  // below.
  ZynCNNLoader_release(loader);
  return e ? loader : nullptr;
}

ZynCNNLoader *ZynCNNLoader_find(const char *name) {
  ZynCNNLoaderDB *db = name ? ZynCNNLoaderDB_get() : nullptr;
  if (!db) return nullptr;
  std::lock_guard<std::mutex> hold(gDatabaseLock);
  return static_cast<ZynCNNLoader *>(ZynHashmap_get(db->loaders, name));
}

int ZynCNNLoader_setProbe(ZynCNNLoader *loader, ZynCNNProbeFn fn) {
  if (!loader) return -1;
  loader->probe = fn;
  return 0;
}

int ZynCNNLoader_setStreamLoader(ZynCNNLoader *loader, ZynCNNStreamLoaderFn fn) {
  if (!loader) return -1;
  loader->streamLoader = fn;
  return 0;
}

int ZynCNNLoader_setPathLoader(ZynCNNLoader *loader, ZynCNNPathLoaderFn fn) {
  if (!loader) return -1;
  loader->pathLoader = fn;
  return 0;
}

int ZynCNNLoader_setPartLoader(ZynCNNLoader *loader, ZynCNNPartLoaderFn fn) {
  if (!loader) return -1;
  loader->partLoader = fn;
  return 0;
}

int ZynCNNLoaderDB_load(ZynCNN *network, ZynStream *stream, const char *path, const char *mode) {
  if (!network || !stream) return -1;
  std::vector<ZynCNNLoader *> loaders = snapshot();
  int rc = -1;
  for (ZynCNNLoader *loader : loaders) {
    if (rc == 0) break;
    if (loader->probe && !loader->probe(network, stream, path, mode)) continue;
    if (loader->streamLoader) {
      if (loader->streamLoader(network, stream, mode) == 0) {
        rc = 0;
        break;
      }
      // The failed loader may have consumed bytes. If the stream cannot go back to its start, the
      // whole search ends, since a later loader would begin in the middle. After a good rewind the
      // same loader's path hook still gets its turn.
      if (ZynStream_rewind(stream) != 0) break;
    }
    if (path && loader->pathLoader && loader->pathLoader(network, path, mode) == 0) rc = 0;
  }
  for (ZynCNNLoader *loader : loaders) ZynCNNLoader_release(loader);
  return rc;
}

int ZynCNN_loadStream(ZynCNN *network, ZynStream *stream, const char *mode) {
  if (!network || !stream) return -1;
  // With a null path, path loaders are not called.
  return ZynCNNLoaderDB_load(network, stream, nullptr, mode);
}

int ZynCNN_loadFile(ZynCNN *network, const char *path, const char *mode) {
  if (!network || !path || !*path) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "cannot open \"%s\": %s", path, strerror(errno));
    return -1;
  }
  ZynStream *stream = ZynStream_newFd(fd, 0);
  if (!stream) {
    close(fd);
    return -1;
  }
  // From here the stream closes the descriptor; until it existed, the failure branch above had to.
  ZynStream_setOwnsHandle(stream, 1);
  int rc = ZynCNNLoaderDB_load(network, stream, path, mode);
  ZynStream_release(stream);
  return rc;
}

int ZynCNN_loadMean(ZynCNN *network, ZynStream *stream) {
  // buildDatabase does not add "protobuf", so this fails until such a loader is registered and
  // given a part loader.
  ZynCNNLoader *loader = ZynCNNLoader_find("protobuf");
  if (!network || !loader || !loader->partLoader) return -1;
  return loader->partLoader(network, stream, nullptr, "mean") == 0 ? 0 : -1;
}

int ZynCNN_loadMeanFile(ZynCNN *network, const char *path) {
  ZynCNNLoader *loader = ZynCNNLoader_find("protobuf");
  if (!network || !path || !loader || !loader->partLoader) return -1;
  // The part loader gets either a stream or a path, with the other null, so it must accept both
  // forms.
  return loader->partLoader(network, nullptr, path, "mean") == 0 ? 0 : -1;
}

}  // extern "C"
